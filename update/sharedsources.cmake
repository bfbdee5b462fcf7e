# Sources compiled into both the main program (Qt 6) and Deplora (Qt 5); each
# project links them against its own Qt and OpenSSL's libcrypto.
set(UPDATE_SHARED_DIR ${CMAKE_CURRENT_LIST_DIR})
set(UPDATE_SHARED_SOURCES
    ${UPDATE_SHARED_DIR}/boundedbody.cpp ${UPDATE_SHARED_DIR}/boundedbody.h
    ${UPDATE_SHARED_DIR}/filedigest.cpp ${UPDATE_SHARED_DIR}/filedigest.h
    ${UPDATE_SHARED_DIR}/manifestformat.cpp ${UPDATE_SHARED_DIR}/manifestformat.h
    ${UPDATE_SHARED_DIR}/regularfile.cpp ${UPDATE_SHARED_DIR}/regularfile.h
    ${UPDATE_SHARED_DIR}/signaturecheck.cpp ${UPDATE_SHARED_DIR}/signaturecheck.h
    ${UPDATE_SHARED_DIR}/signedmanifestfetch.cpp ${UPDATE_SHARED_DIR}/signedmanifestfetch.h
    ${UPDATE_SHARED_DIR}/updatepaths.cpp ${UPDATE_SHARED_DIR}/updatepaths.h
    ${UPDATE_SHARED_DIR}/updatesettings.cpp ${UPDATE_SHARED_DIR}/updatesettings.h)
set(BREVANT_UPDATE_PUBLIC_KEY "" CACHE STRING
    "The maker's Ed25519 public key (base64) that server manifests must be signed with")
