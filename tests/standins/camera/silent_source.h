#pragma once
// A capture source that offers RGB32 1280 x 720 and never delivers a frame: the camera
// that hangs a reader.
#include <mfidl.h>

HRESULT createSilentSource(REFIID iid, void** out);
