// The 3ds Max SDK stand-in: include this one header.
#pragma once

#include "baseinterface.h"
#include "custcont.h"
#include "ioapi.h"
#include "iparamb2.h"
#include "iparamm2.h"
#include "maxapi.h"
#include "maxheap.h"
#include "maxtypes.h"
#include "mrShaderTranslation.h"
#include "plugapi.h"
#include "ref.h"
#include "renderelements.h"
#include "shadectx.h"
