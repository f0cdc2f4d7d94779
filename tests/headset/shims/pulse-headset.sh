# Run by the ffmpeg shim (not a headset tool: it is not executable, so the stand-in
# puts no command of this name on PATH):  bash pulse-headset.sh OWNER_PID [PRIVATE_FOLDER]
# Starts, unless one answers already, a real PulseAudio server in $XDG_RUNTIME_DIR with the
# headset's two sources by their names, each fed a tone in real time: the game sound
# (440 Hz into the speaker's null sink, whose monitor is the game source) and the
# microphone (660 Hz into a null sink whose monitor is remapped to the microphone's name).
# Everything it starts ends when OWNER_PID is gone, and a runtime folder named as
# PRIVATE_FOLDER is then removed. Returns once the tones flow.
owner=$1 private=$2
speaker=alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink
microphone=alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source
real=${VANTELLE_REAL_FFMPEG:-/usr/bin/ffmpeg}
pactl info &>/dev/null && exit 0

home=$XDG_RUNTIME_DIR/pulse-home
mkdir -p "$home"
# Its own session, away from the command's pipes, so the whole group can be ended at once.
setsid bash -c '
  speaker=$1 microphone=$2 real=$3 home=$4 owner=$5 private=$6
  HOME=$home PULSE_COOKIE=$home/cookie pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes --log-target=stderr --log-level=error \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=$speaker" \
    -L "module-null-sink sink_name=vn_microphone_feed" \
    -L "module-remap-source master=vn_microphone_feed.monitor source_name=$microphone" &
  for ((i = 0; i < 100; i++)); do pactl info &>/dev/null && break; sleep .05; done
  for feed in "440 $speaker" "660 vn_microphone_feed"; do
    "$real" -nostdin -v quiet -f lavfi -i "sine=frequency=${feed%% *}:sample_rate=48000" -ac 2 -f s16le - |
      pacat --raw --format=s16le --rate=48000 --channels=2 -d "${feed#* }" &
  done
  while kill -0 "$owner"; do sleep .2; done
  [[ $private ]] && rm -rf "$private"
  kill 0' _ "$speaker" "$microphone" "$real" "$home" "$owner" "$private" </dev/null &>/dev/null 3>&- &

# Ready when both tones play.
for ((i = 0; i < 200; i++)); do
  (($(pactl list short sink-inputs 2>/dev/null | wc -l) >= 2)) && exit 0
  sleep .05
done
echo "pulse-headset: the stand-in sound server did not start" >&2
exit 1
