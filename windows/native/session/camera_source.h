#pragma once
// The camera's media source on this PC: whether the registered one is the one shipped
// beside the program, and its installation through the elevated Vantelle.CameraSetup.exe.
namespace vn {

// True only when the 64-bit registration names a file with the same SHA-256 as the
// program folder's Vantelle.Camera.dll and declares ThreadingModel "Both" (the installer
// writes that second; without it the registration is unfinished).
bool cameraSourceInstalled();

// Runs Vantelle.CameraSetup.exe from the program folder elevated, once it passed the
// publisher check and while the file is held against writing and deleting; waits for it.
// Throws the sentence for the user when it cannot start or does not end with 0.
void installCameraSource();

} // namespace vn
