// The PC side's added latency of the live path: from the datagram that completes an H.264
// access unit to its BGRA picture stored, through the product's demultiplexer and decoder,
// as the session's UDP receiver does it. A sender thread plays a transport stream into a
// loopback socket in 1316-byte datagrams, one picture per frame period, as the headset does.
// Two figures per picture: from recvfrom's return ("processing"), and from the datagram's
// sendto, which adds the time it waited in the socket's buffer ("arrival").
//   vt-live-latency.exe STREAM.ts FPS
// Prints medians, 95th percentiles and the largest figures after a warm-up, and what arrived.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/media.h"
#include "session/session_rules.h"
#include "session/ts_demuxer.h"

namespace {

constexpr std::size_t datagram = 1316;
constexpr int warmUpPictures = 30;

double seconds(LONGLONG ticks) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(ticks) / static_cast<double>(frequency);
}

LONGLONG now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

// Whether this datagram begins a video PES (stream id 0xE0 to 0xEF) in one of its packets.
bool startsPicture(const std::uint8_t* p, std::size_t size) {
    for (std::size_t at = 0; at + 188 <= size; at += 188) {
        const std::uint8_t* packet = p + at;
        if (packet[0] != 0x47 || !(packet[1] & 0x40) || !(packet[3] & 0x10)) continue;
        std::size_t offset = 4;
        if (packet[3] & 0x20) offset += 1 + packet[4];
        if (offset + 4 > 188) continue;
        const std::uint8_t* pes = packet + offset;
        if (pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xF0) == 0xE0) return true;
    }
    return false;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vt-live-latency STREAM.ts FPS\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const int fps = _wtoi(argv[2]);

    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        std::fprintf(stderr, "cannot read the stream\n");
        return 2;
    }

    // The receiving socket as the session opens it, on a loopback port of its own.
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int value = vn::udpReceiveBuffer;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value), sizeof value);
    value = vn::udpReceiveTimeoutMs;
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 2;
    int length = sizeof local;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&local), &length);

    vn::Media media(fps);
    vn::TsDemuxer demuxer;
    // When each datagram left the sender; the receiver finds a datagram's index by its bytes
    // (loopback keeps the order, but a full buffer drops datagrams).
    const std::size_t count = (stream.size() + datagram - 1) / datagram;
    std::vector<std::atomic<LONGLONG>> sentAt(count);
    std::size_t next = 0;
    LONGLONG received = 0, sentTime = 0;
    std::vector<double> processing, arrival;
    int pictures = 0;
    media.onFrame = [&] {
        if (++pictures <= warmUpPictures) return;
        const LONGLONG t = now();
        processing.push_back(seconds(t - received) * 1000.0);
        arrival.push_back(seconds(t - sentTime) * 1000.0);
    };
    int units = 0, discontinuities = 0;
    std::size_t sent = 0, arrived = 0;
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t pts) {
        ++units;
        media.decode(unit, pts);
    };
    demuxer.onAudio = [&media](const vn::AudioPacket& packet) { media.addAudio(packet); };
    demuxer.onDiscontinuity = [&] {
        ++discontinuities;
        media.discontinuity();
    };

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        SOCKET out = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        const LONGLONG start = now();
        int started = 0;
        for (std::size_t at = 0; at < stream.size(); at += datagram) {
            const std::size_t size = std::min(datagram, stream.size() - at);
            if (startsPicture(bytes + at, size)) {
                const double due = static_cast<double>(started++) / fps;
                while (seconds(now() - start) < due) Sleep(1);
            }
            sentAt[at / datagram] = now();
            sendto(out, stream.data() + at, static_cast<int>(size), 0, reinterpret_cast<const sockaddr*>(&local),
                   sizeof local);
            ++sent;
        }
        closesocket(out);
        sending = false;
    });

    std::vector<char> buffer(vn::datagramSize);
    for (;;) {
        const int got = recvfrom(receiver, buffer.data(), static_cast<int>(buffer.size()), 0, nullptr, nullptr);
        if (got > 0) {
            received = now();
            ++arrived;
            for (std::size_t i = next; i < count; ++i) {
                const std::size_t at = i * datagram;
                const std::size_t size = std::min(datagram, stream.size() - at);
                if (static_cast<std::size_t>(got) == size && std::memcmp(buffer.data(), stream.data() + at, size) == 0) {
                    sentTime = sentAt[i];
                    next = i + 1;
                    break;
                }
            }
            demuxer.push(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got));
        } else if (!sending) {
            break;
        }
    }
    sender.join();

    if (processing.empty()) {
        std::fprintf(stderr, "no pictures after the warm-up (%d in all)\n", pictures);
        return 1;
    }
    const auto figures = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const auto at = [&v](double share) { return v[std::min(v.size() - 1, static_cast<std::size_t>(share * v.size()))]; };
        char text[96];
        std::snprintf(text, sizeof text, "median %.1f ms, 95th percentile %.1f ms, largest %.1f ms", at(0.5), at(0.95),
                      v.back());
        return std::string(text);
    };
    int receiveBuffer = 0;
    length = sizeof receiveBuffer;
    getsockopt(receiver, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&receiveBuffer), &length);
    const vn::Frame last = media.snapshot();
    std::printf("%dx%d at %d fps, %zu pictures after %d of warm-up\n  processing: %s\n  arrival:    %s\n"
                "  datagrams %zu of %zu arrived, access units %d, pictures %d, discontinuities %d, receive buffer %d\n",
                last.width, last.height, fps, processing.size(), warmUpPictures, figures(processing).c_str(),
                figures(arrival).c_str(), arrived, sent, units, pictures, discontinuities, receiveBuffer);
    closesocket(receiver);
    WSACleanup();
    MFShutdown();
    CoUninitialize();
    return 0;
}
