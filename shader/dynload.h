// The one place that knows how the operating system finds a function in a
// loaded module by name.
#pragma once

namespace dynload {

/// Address of the function `name` in the module `handle`, or null when it has none.
void* symbol(void* handle, const char* name);

/// The platform's code for the last failed lookup; 0 where the platform keeps none.
int lastError();

}  // namespace dynload
