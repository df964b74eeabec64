// The mental ray shader interface: include this one header.
#pragma once

#include "mi_functions.h"
#include "mi_state.h"
#include "mi_types.h"
