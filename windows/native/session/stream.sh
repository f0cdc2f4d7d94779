# Vantelle capture on the headset. One encoder; its tee feeds the PC and loopback UDP
# ports that the recorder and the RTMP publisher read, so neither can stall the PC.
# An adb shell may be root: run in the desktop account, for its sound server and files.
((EUID)) || exec runuser -u steamos -- env XDG_RUNTIME_DIR=/run/user/$(id -u steamos) bash -c "$BASH_EXECUTION_STRING"
export LC_ALL=C
v=/home/steamos/Videos/Vantelle
x='^Vantelle-([0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}[+-][0-9]{4}-)?[0-9A-Fa-f-]{36}\.mp4$'
f=udp://127.0.0.1:
say() { printf '%s\n' "$*"; }
# TERM lets ffmpeg close its file; KILL after $2 tenths of a second.
end() { kill $1 || return; for ((i = 0; i < $2; i++)); do kill -0 $1 || return; sleep .1; done; kill -9 $1; } 2>/dev/null
rec() {
  if [[ $r ]]; then say VN_RECORD_REJECTED A recording is running.
  elif ! [[ $1 =~ $x ]]; then say VN_RECORD_REJECTED Not a video capture name.
  elif [[ -e $v/$1 ]]; then say VN_RECORD_REJECTED $1 exists.
  elif mkdir -p $v/thumbnails; then
    # Fragmented MP4 under a hidden name: a crash loses only the last fragment.
    # The probe must span a key frame (2 s apart at most); what it reads is kept.
    n=$1 w=$v/.$1.partial
    ffmpeg -nostdin -v fatal -analyzeduration 2500000 -i "$f$p?localaddr=127.0.0.1&overrun_nonfatal=1" -map 0 -c copy -f mp4 -movflags +frag_keyframe -y $w </dev/null & r=$!
    sleep .5
    if kill -0 $r 2>/dev/null; then say VN_RECORDING $n; else r=; say VN_RECORD_ERROR The recording did not start.; fi
  else say VN_RECORD_ERROR Cannot create $v.
  fi
}
jpg() {
  for q in 320:4 160:15; do
    timeout 2 ffmpeg -nostdin -v error -i $w -frames:v 1 -vf scale=${q%:*}:-2 -q:v ${q#*:} -f mjpeg -y $1 </dev/null || break
    [[ -s $1 ]] && (($(stat -c %s $1) <= 32768)) && return
  done
  false
}
stop() {
  [[ $r ]] || { say VN_RECORD_ERROR No recording runs.; return; }
  # Stopped while probing, ffmpeg would write nothing.
  for ((i = 0; i < 35; i++)); do [[ -s $w ]] && break; kill -0 $r 2>/dev/null || break; sleep .1; done
  end $r 10; r=
  local j=$v/thumbnails/.$n.jpg
  if jpg $j && mv -f $w $v/$n && mv -f $j $v/thumbnails/$n.jpg; then
    say VN_RECORDED $n
  else rm -f $j; say VN_RECORD_ERROR The recording holds no picture.
  fi
}
bye() { trap '' HUP TERM INT; [[ $r ]] && stop; end "$q" 10; end "$m" 15; }
trap bye EXIT
trap 'exit 1' HUP TERM INT
trap '' PIPE

u=$(cat /proc/net/udp*)
for ((i = 0; i < 99; i++)); do p=$((RANDOM % 12000 + 20000)); printf -v h ':%04X |:%04X ' $p $((p + 1)); [[ $u =~ $h ]] || break; done
# Whole 1316-byte datagrams; a pipe is flushed at every packet.
g=:flush_packets=0
t="[f=mpegts$g:onfail=ignore]$f$p?pkt_size=1316"
if [[ $VN_RTMP_TARGET ]]; then
  t+="|[f=mpegts$g:onfail=ignore]$f$((p + 1))?pkt_size=1316"
  # Silent: ffmpeg would quote the address with its stream key. Once it publishes, ffmpeg
  # waits out a first TERM for input that may never come again: KILL after half a second.
  (trap 'end $c 5; exit' TERM
    while :; do
      ffmpeg -nostdin -v quiet -analyzeduration 2500000 -i "$f$((p + 1))?localaddr=127.0.0.1&overrun_nonfatal=1" -map 0 -c copy -f flv "$VN_RTMP_TARGET" & c=$!; wait $c
      sleep 5 & c=$!; wait $c
    done) </dev/null &>/dev/null &
  q=$!
fi
o=__STREAM_TARGET__
[[ $o == pipe* ]] && g=
((__RECORDING_ONLY__)) || t="[f=mpegts$g]$o|$t"
exec 4>&1
exec 5< <(exec ffmpeg -nostdin -v error -progress pipe:3 -f v4l2 -thread_queue_size 64 -framerate __VIDEO_FPS__ -i /dev/video99 __AUDIO_INPUTS__ __AUDIO_OUTPUTS__ __VIDEO_OUTPUTS__ -f tee "$t" 3>&1 >&4 4>&- </dev/null)
m=$!
# On USB standard output carries the stream alone.
exec 4>&- __STATUS_REDIRECT__

# Control lines; any line shows that the PC is still there (it pings every 3 s).
s= b= k=0
while :; do
  if [[ ! $s ]]; then
    while read -t 0 -u 5 && read -r -u 5 l; do
      [[ $l == frame=[1-9]* ]] && { s=1; say VN_STARTED; cat <&5 >/dev/null & exec 5<&-; break; }
    done
    ((SECONDS > 20)) && { echo The headset view gave no picture for 20 seconds. >&2; exit 1; }
  fi
  kill -0 $m 2>/dev/null || { wait $m; c=$?; echo The headset capture ended, ffmpeg exit $c. >&2; exit $((c ? c : 1)); }
  # IFS=: read would trim blanks, even where a time-out cut the line.
  if IFS= read -r -t 1 l; then
    l=$b$l b= k=$SECONDS
    l=${l%$'\r'}
    case $l in
      STOP) exit 0 ;;
      RECORD_STOP) stop ;;
      RECORD\ *) rec "${l#RECORD }" ;;
    esac
  elif (($? > 128)); then
    # A time-out keeps what arrived of a line.
    b+=$l
    ((SECONDS - k > 15)) && { echo No line from the PC for 15 seconds. >&2; exit 1; }
  else exit 0
  fi
done
