#include "SharedModule.h"
