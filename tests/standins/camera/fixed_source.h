#pragma once
// A capture source that offers RGB32 1280 x 720 and answers each request with a sample of
// frameBytes bytes of one colour whose fourth byte is 0, or, for 0 bytes, never: the camera
// that hangs a reader, the one that sends no alpha, the one that sends another size.
#include <mfidl.h>

HRESULT createFixedSource(REFIID iid, void** out, DWORD frameBytes);
