// The time the camera source takes to make one 1280 x 720 sample from the mailbox: the
// copy (RGB32) or conversion (NV12) under the shared lock into a sample of the stream's
// own allocator, as its stream does for each request, and into new memory for each
// sample. Median of 500 of each. Not a test.
#include <windows.h>
#include <mfapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "camera/test_mailbox.h"
#include "camera_source.h"

namespace cam = vn::camera;

int wmain() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION);
    // The stand-in's list: Wine does not keep the mailbox's own.
    SetEnvironmentVariableW(L"VT_MAILBOX_SDDL", vt::mailboxSddl);
    int status = 0;
    {
        vt::TestMailbox mailbox;
        std::vector<std::uint8_t> picture(cam::pictureSize);
        for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 13 + i / 5120);
        mailbox.push(picture, 1000);
        cam::MailboxReader reader;
        if (!reader.open(mailbox.path())) {
            std::printf("the mailbox did not open\n");
            return 1;
        }
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        const struct {
            const char* name;
            GUID subtype;
        } formats[] = {{"RGB32", MFVideoFormat_RGB32}, {"NV12", MFVideoFormat_NV12}};
        for (const auto& f : formats)
            for (bool pooled : {true, false}) {
            Microsoft::WRL::ComPtr<IMFVideoSampleAllocatorEx> allocator;
            Microsoft::WRL::ComPtr<IMFMediaType> type;
            if (pooled && (FAILED(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator))) ||
                           FAILED(cam::makeMediaType(f.subtype, &type)) ||
                           FAILED(allocator->InitializeSampleAllocatorEx(2, 10, nullptr, type.Get()))))
                return 1;
            std::vector<double> ms;
            for (int i = 0; i < 500; ++i) {
                Microsoft::WRL::ComPtr<IMFSample> sample;
                LARGE_INTEGER t0, t1;
                QueryPerformanceCounter(&t0);
                HRESULT hr = cam::makeSample(reader, f.subtype, allocator.Get(), nullptr, sample);
                QueryPerformanceCounter(&t1);
                if (FAILED(hr)) status = 1;
                ms.push_back(double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(frequency.QuadPart));
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%s sample, %s: median %.3f ms, 10th %.3f ms, 90th %.3f ms (500 samples)\n", f.name,
                        pooled ? "allocator" : "new memory", ms[250], ms[50], ms[450]);
        }
    }
    MFShutdown();
    CoUninitialize();
    return status;
}
