// Interface numbers private to this library, answered by Animatable::GetInterface(ULONG).
#pragma once

/// A render element's pass module, as a SharedModuleBase*: the element keeps owning it.
#define I_QUORVANE_PASS_MODULE 0x51a7e001
