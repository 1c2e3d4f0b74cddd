#pragma once

namespace krs {

class CTarnSystem;

// Registers the library's own classes, in their fixed order.
void registerBuiltinClasses(CTarnSystem& system);

}  // namespace krs
