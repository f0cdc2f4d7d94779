# Checks the update settings and derives the feed address (also run alone by the tests:
#   cmake -DVANTELLE_UPDATE_HOST=... -DVANTELLE_UPDATE_EDDSA_KEY=... -DVANTELLE_MAKER_SITE=...
#         -P update_settings.cmake).
if(NOT VANTELLE_UPDATE_HOST MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/?$")
  message(FATAL_ERROR "VANTELLE_UPDATE_HOST must be an https address of a host only: ${VANTELLE_UPDATE_HOST}")
endif()
string(LENGTH "${VANTELLE_UPDATE_EDDSA_KEY}" vn_key_length)
# 32 bytes are 43 Base64 digits and one "=" of padding.
if(NOT vn_key_length EQUAL 44 OR NOT VANTELLE_UPDATE_EDDSA_KEY MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "VANTELLE_UPDATE_EDDSA_KEY must be 44 Base64 characters (a 32-byte key): ${VANTELLE_UPDATE_EDDSA_KEY}")
endif()
# The site that the window names when updates are off; it ends up inside a C string.
if(NOT VANTELLE_MAKER_SITE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%-]*)?$")
  message(FATAL_ERROR "VANTELLE_MAKER_SITE must be an https address without blanks or quotes: ${VANTELLE_MAKER_SITE}")
endif()
string(REGEX REPLACE "/$" "" vn_update_host "${VANTELLE_UPDATE_HOST}")
set(VN_UPDATE_FEED "${vn_update_host}/api/releases/windows/arm64/stable/appcast.xml")

