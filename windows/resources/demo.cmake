# The package's sample video, demo.ts: a moving test pattern and a tone, H.264 and AAC in
# an MPEG transport stream encoded as the headset encodes its view, made by ffmpeg from its
# own sources at build time.
find_program(VN_FFMPEG ffmpeg)
if(VN_FFMPEG)
  set(VN_DEMO ${CMAKE_CURRENT_BINARY_DIR}/demo.ts)
  # A copy beside the programs and tests of the build, where the program looks for it.
  set(VN_DEMO_BIN ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/demo.ts)
  add_custom_command(OUTPUT ${VN_DEMO} ${VN_DEMO_BIN}
    COMMAND ${VN_FFMPEG} -v error -nostdin -y
      -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 5
      -c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0
      -c:a aac -b:a 128k -ar 48000 -ac 2 -f mpegts ${VN_DEMO}
    COMMAND ${CMAKE_COMMAND} -E copy ${VN_DEMO} ${VN_DEMO_BIN}
    COMMENT "Making the sample video demo.ts"
    VERBATIM)
  add_custom_target(demo_video ALL DEPENDS ${VN_DEMO} ${VN_DEMO_BIN})
  install(FILES ${VN_DEMO} DESTINATION . COMPONENT package)
else()
  message(WARNING "ffmpeg was not found: the package is built without its sample video demo.ts")
endif()
