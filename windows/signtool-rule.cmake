# signtool takes a PKCS#12 password only on its command line, where process lists and
# build logs show it, so with signtool the package is signed only by a certificate in the
# user's store, named by its SHA-1 thumbprint. Used when configuring and when signing.
string(REPEAT "[0-9A-Fa-f]" 40 vn_thumbprint)
set(VN_SIGNTOOL_CERT_PATTERN "^${vn_thumbprint}$")

# Stops with the way to sign when cert and password_file do not fit signtool.
function(vn_check_signtool_cert cert password_file)
  if(NOT cert MATCHES "${VN_SIGNTOOL_CERT_PATTERN}" OR NOT "${password_file}" STREQUAL "")
    message(FATAL_ERROR "signtool signs only with a certificate in the user's certificate store: import "
      "the PKCS#12 file there (certutil -user -importPFX FILE), set VANTELLE_SIGNING_CERT to the "
      "certificate's SHA-1 thumbprint (40 hexadecimal digits) and leave VANTELLE_SIGNING_PASSWORD_FILE empty.")
  endif()
endfunction()
