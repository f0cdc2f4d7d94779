/*
 * Turns one BGRA frame into a PNG file with the Windows Imaging Component. The data goes from the
 * frame encoder through the PNG encoder into a file stream, all of them held in an inner scope.
 * Leaving that scope closes the file, and only then is it moved to its destination.
 */
#include "session/png.h"

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <stdexcept>
#include <string>

#include "link/helpers.h"

using Microsoft::WRL::ComPtr;

namespace vn {

void writePng(const Frame& frame, const std::filesystem::path& target) {
    if (frame.pixels.empty()) throw std::runtime_error("No video frame is available");
    const std::filesystem::path temporary =
        target.parent_path() / (target.filename().wstring() + L"." + toWide(newGuid()) + L".partial");
    {
        ComPtr<IWICImagingFactory> factory;
        checkHr(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
                "Create PNG encoder");
        ComPtr<IWICStream> stream;
        HRESULT hr = factory->CreateStream(&stream);
        if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(temporary.c_str(), GENERIC_WRITE);
        checkHr(hr, "Create screenshot file");
        ComPtr<IWICBitmapEncoder> encoder;
        checkHr(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), "Create PNG encoder");
        // NoCache is the only cache option that WIC encoders support.
        checkHr(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "Initialize PNG");
        ComPtr<IWICBitmapFrameEncode> picture;
        ComPtr<IPropertyBag2> properties;
        hr = encoder->CreateNewFrame(&picture, &properties);
        if (SUCCEEDED(hr)) {
            picture->Initialize(properties.Get());
            picture->SetSize(static_cast<UINT>(frame.width), static_cast<UINT>(frame.height));
            // SetPixelFormat writes its choice back into this variable, so it cannot be a
            // constant.
            WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
            hr = picture->SetPixelFormat(&format);
            // The encoder may answer with a format of its own; these bytes are only BGRA.
            if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        checkHr(hr, "Set screenshot format");
        // Rows are taken as packed without padding: a width of 1280 gives 5120 bytes, and 720 rows
        // need 3,686,400.
        const UINT rowBytes = static_cast<UINT>(frame.width) * 4;
        checkHr(picture->WritePixels(static_cast<UINT>(frame.height), rowBytes, static_cast<UINT>(frame.pixels.size()),
                                     const_cast<BYTE*>(frame.pixels.data())),
                "Write screenshot");
        // The frame must be committed before the encoder, whose own commit completes the file.
        checkHr(picture->Commit(), "Finish screenshot frame");
        checkHr(encoder->Commit(), "Finish PNG");
    }
    // Replaces an existing target, and returns only once the move has reached the disk. On failure
    // the complete PNG keeps its temporary name, and the error gives its full path, or the path as
    // built if that cannot be resolved.
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::error_code ignored;
        const std::filesystem::path full = std::filesystem::absolute(temporary, ignored);
        throw std::runtime_error("Screenshot saved at " + toUtf8((full.empty() ? temporary : full).wstring()) +
                                 "; could not move to destination");
    }
}

} // namespace vn
