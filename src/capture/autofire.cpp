#include "capture/autofire.hpp"

namespace game {

void debug_autofire(engine::Res<ShotCfg>, engine::Local<float>) {}

}  // namespace game
