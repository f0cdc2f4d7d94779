"""Counts what the stand-in headset sends to the PC's UDP port during a soak run: datagrams
and pictures (PES starts of the H.264 stream), seen on the loopback interface as the
kernel takes them in, before the PC's socket may drop them. Runs until SIGINT or SIGTERM,
then writes "datagrams=N pictures=M" to FILE.
    soak_sniff.py PORT FILE          (root: a packet socket)"""
import signal
import socket
import sys

port, out = int(sys.argv[1]), sys.argv[2]
ETH_P_IP, PACKET_HOST = 0x0800, 0
sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
sock.bind(("lo", ETH_P_IP))
sock.settimeout(0.5)
running = True


def finish(*_):
    global running
    running = False


signal.signal(signal.SIGINT, finish)
signal.signal(signal.SIGTERM, finish)
datagrams = pictures = 0
pmt_pids, video_pids = set(), set()
while running:
    try:
        packet, address = sock.recvfrom(70000)
    except (socket.timeout, InterruptedError):
        continue
    if address[2] != PACKET_HOST or packet[9] != 17:
        continue
    header = (packet[0] & 0x0F) * 4
    if int.from_bytes(packet[header + 2:header + 4], "big") != port:
        continue
    datagrams += 1
    payload = packet[header + 8:]
    for i in range(0, len(payload) - 187, 188):
        p = payload[i:i + 188]
        if p[0] != 0x47 or not p[1] & 0x40:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        afc = (p[3] >> 4) & 3
        start = 4 + (1 + p[4] if afc & 2 else 0)
        if not afc & 1 or start >= 188:
            continue
        if pid in video_pids:
            pictures += 1
            continue
        body = p[start:]
        if pid != 0 and pid not in pmt_pids:
            continue
        section = body[1 + body[0]:]
        length = ((section[1] & 0x0F) << 8) | section[2]
        if pid == 0:
            for j in range(8, 3 + length - 4, 4):
                if (section[j] << 8) | section[j + 1]:
                    pmt_pids.add(((section[j + 2] & 0x1F) << 8) | section[j + 3])
        else:
            j = 12 + (((section[10] & 0x0F) << 8) | section[11])
            while j + 5 <= 3 + length - 4:
                if section[j] == 0x1B:
                    video_pids.add(((section[j + 1] & 0x1F) << 8) | section[j + 2])
                j += 5 + (((section[j + 3] & 0x0F) << 8) | section[j + 4])
with open(out, "w") as f:
    f.write("datagrams=%d pictures=%d\n" % (datagrams, pictures))
