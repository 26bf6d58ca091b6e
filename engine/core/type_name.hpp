// Readable type names for diagnostics (access reports, missing-resource messages).
#pragma once

#include <string>
#include <typeinfo>

namespace engine {
std::string demangle(const char* mangled);
template <class T>
const std::string& type_name() {
    static const std::string name = demangle(typeid(T).name());
    return name;
}
}  // namespace engine
