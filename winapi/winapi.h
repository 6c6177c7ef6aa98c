// The layer in place of Win32: include this one header.
#pragma once
#include "winapi/types.h"
#include "winapi/system.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/files.h"
#include "winapi/registry.h"
