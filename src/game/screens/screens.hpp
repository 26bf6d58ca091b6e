// The start screen and the end screens: their markers and the routines that queue them. They
// only queue UI entities and know nothing of the rules, so the rules that end a match (shooting,
// the soldiers) and the course of the match (flow/) both use them. Any system may call them.
#pragma once

#include "engine/app/app.hpp"
#include "engine/asset/asset.hpp"
#include "engine/ui/ui.hpp"

namespace game {

// Marks the root of the start screen.
struct StartOverlay {};
// Marks the root of an end screen; several can stand at once (a loss after a forced win).
struct EndOverlay {};

// Queues the start screen: its root (marked StartOverlay) and its column of five texts.
void spawn_start_overlay(engine::Commands& commands, engine::Handle<engine::Font> font);

// Queues one end screen: the win screen when `won`, else the loss screen. Touches nothing else.
void spawn_end_overlay(engine::Commands& commands, engine::Handle<engine::Font> font, bool won);

}  // namespace game
