# Under Wine: the binding of Wine's advapi32 and crypt32, the shared wrappers and thread mode (white-box,
# over the static library), and the engine through engfront. Each program runs in a Wine prefix of its
# own, since the tests register provider names.
kit_test(wincrypt_wine_tests ${CMAKE_CURRENT_LIST_DIR}/wine_wrapper_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/wine_thread_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/wine_standin_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/wine_pki_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
         ${CMAKE_CURRENT_LIST_DIR}/wine_cert_tests.cpp
         DEPS wincrypt_engine OWN_WINE_PREFIX DEPENDS kitcsp)
# The stand-in provider's installation helper.
target_include_directories(wincrypt_wine_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_wine_tests PRIVATE crypt32)
if(TARGET engfront)
  kit_test(wincrypt_e2e ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_tests.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e PRIVATE crypt32)
endif()
# The stores, chain checks and revocation lists over the test PKI, in a prefix of their own (the test CA
# goes into that prefix's Root before the first chain check).
kit_test(wincrypt_store_tests ${CMAKE_CURRENT_LIST_DIR}/wine_store_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
         DEPS wincrypt_engine kit_der OWN_WINE_PREFIX DEPENDS kitcsp)
target_include_directories(wincrypt_store_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_store_tests PRIVATE crypt32)
if(TARGET engfront)
  kit_test(wincrypt_e2e_stores ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_store_tests.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_stores PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_stores PRIVATE crypt32)
endif()
# The signing-key cache and the password sources, over the test PKI in a prefix of its own.
kit_test(wincrypt_keycache_tests ${CMAKE_CURRENT_LIST_DIR}/wine_keycache_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp DEPS wincrypt_engine kit_der OWN_WINE_PREFIX)
target_link_libraries(wincrypt_keycache_tests PRIVATE crypt32)
if(TARGET engfront)
  # The own key's deletion and the device kinds through engfront, over the test PKI in its own prefix.
  kit_test(wincrypt_e2e_keys ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_key_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_keys PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_keys PRIVATE crypt32)
endif()
# Token IDs with the eToken PKCS#11 stand-in in the prefix's system folder; readers through the PC/SC
# stand-in; the request hash on a SafeTouch reader and the certificates of containers through the
# stand-in provider.
kit_test(wincrypt_token_tests ${CMAKE_CURRENT_LIST_DIR}/wine_token_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/wine_safetouch_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/wine_contcert_tests.cpp
         DEPS wincrypt_engine OWN_WINE_PREFIX DEPENDS kitcsp eTPKCS11 pcsc_standin ENV WINEDLLOVERRIDES=winscard=n,b)
target_include_directories(wincrypt_token_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_token_tests PRIVATE crypt32)
# Disk keys over the stand-in provider and the test PKI, in a prefix of their own.
kit_test(wincrypt_diskkey_tests ${CMAKE_CURRENT_LIST_DIR}/wine_diskkey_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
         DEPS wincrypt_engine kit_der OWN_WINE_PREFIX DEPENDS kitcsp)
target_include_directories(wincrypt_diskkey_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_diskkey_tests PRIVATE crypt32)
if(TARGET engfront)
  # The PFX import into disk keys and the password change through engfront, over the stand-in provider.
  kit_test(wincrypt_e2e_diskkeys ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_diskkey_tests.cpp
           DEPS kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt kitcsp)
  target_include_directories(wincrypt_e2e_diskkeys PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_SOURCE_DIR}/standins/csp)
  target_link_libraries(wincrypt_e2e_diskkeys PRIVATE crypt32)
endif()
# Enveloped messages of the wrapper, over the test PKI in a prefix of its own.
kit_test(wincrypt_crypt_tests ${CMAKE_CURRENT_LIST_DIR}/wine_crypt_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp DEPS wincrypt_engine kit_der OWN_WINE_PREFIX)
target_link_libraries(wincrypt_crypt_tests PRIVATE crypt32)
if(TARGET engfront)
  # EncodeData and DecodeData through engfront, over the test PKI in its own prefix.
  kit_test(wincrypt_e2e_crypt ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_crypt_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_crypt PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_crypt PRIVATE crypt32)
endif()
# Signed messages: detached, bare and attached signatures over the test PKI, in a prefix of their own.
kit_test(wincrypt_sign_tests ${CMAKE_CURRENT_LIST_DIR}/wine_sign_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
         DEPS wincrypt_engine kit_der OWN_WINE_PREFIX DEPENDS kitcsp)
target_include_directories(wincrypt_sign_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_sign_tests PRIVATE crypt32)
# Public key transfers of the engine object, over the test PKI in a prefix of its own.
kit_test(wincrypt_transfer_tests ${CMAKE_CURRENT_LIST_DIR}/wine_transfer_tests.cpp
         ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp DEPS wincrypt_engine kit_der OWN_WINE_PREFIX)
target_link_libraries(wincrypt_transfer_tests PRIVATE crypt32)
if(TARGET engfront)
  # Selection (the cryptui.dll stand-in in the prefix's system folder), reports and transfers through
  # engfront, over the test PKI in its own prefix.
  kit_test(wincrypt_e2e_select ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_select_tests.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX
           DEPENDS engfront eng_wincrypt cryptui_standin ENV WINEDLLOVERRIDES=cryptui=n)
  target_include_directories(wincrypt_e2e_select PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_select PRIVATE crypt32)
  # "MY" as the correspondents' store: the key found through the link of the user's certificate there.
  target_sources(wincrypt_e2e_select PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_mystore_tests.cpp)
  # Wine's own selection dialog: without a display it returns cancelled; under a virtual X server (when
  # xvfb-run is installed) a helper thread confirms the first certificate.
  kit_test(wincrypt_e2e_dialog ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_dialog_tests.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp DEPS kit_framework kit_platform OWN_WINE_PREFIX
           DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_dialog PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_dialog PRIVATE crypt32)
  # The X server runs beside Wine on this machine: the 64-bit build only (the 32-bit tests run in the
  # emulated machine).
  find_program(KIT_XVFB_RUN xvfb-run)
  if(KIT_XVFB_RUN AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME wincrypt_e2e_dialog_x
             COMMAND ${KIT_XVFB_RUN} -a ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:wincrypt_e2e_dialog>
                     --gtest_output=xml:wincrypt_e2e_dialog_x.xml
             WORKING_DIRECTORY "${KIT_RESULTS_DIR}")
    set_tests_properties(wincrypt_e2e_dialog_x PROPERTIES ENVIRONMENT KIT_OWN_WINE_PREFIX=1
                         TIMEOUT ${KIT_TEST_TIMEOUT} LABELS gtest)
    # Both entries run the one program, whose test PKI lives in a folder beside it: never at once.
    set_tests_properties(wincrypt_e2e_dialog wincrypt_e2e_dialog_x PROPERTIES RESOURCE_LOCK wincrypt_dialog_pki)
  endif()
endif()
if(TARGET engfront)
  # Correspondents' and CA certificates, a new user's folders, certificate identifiers and installation
  # into "MY" through engfront, over the test PKI and the stand-in provider in a prefix of their own.
  kit_test(wincrypt_e2e_abonents ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_abonent_tests.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS wincrypt_engine kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt kitcsp)
  target_include_directories(wincrypt_e2e_abonents PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_SOURCE_DIR}/standins/csp)
  target_link_libraries(wincrypt_e2e_abonents PRIVATE crypt32)
endif()
# The wrapper's installation into key containers and "MY" over the stand-in provider, in the prefix of the
# container-certificate tests.
target_sources(wincrypt_token_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wine_install_tests.cpp)
# Signatures through engfront: two installations over the test PKI in their own prefix.
if(TARGET engfront)
  kit_test(wincrypt_e2e_sign ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_sign_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt kitcsp)
  target_include_directories(wincrypt_e2e_sign PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_SOURCE_DIR}/standins/csp)
  target_link_libraries(wincrypt_e2e_sign PRIVATE crypt32)
endif()
# The example host with the CryptoAPI engine, as README runs it (scripts/example wincrypt): its own
# prefix with the installation, a verified signature and a restored buffer.
if(TARGET engfront)
  add_test(NAME wincrypt_example_host
           COMMAND ${CMAKE_SOURCE_DIR}/examples/host/wincrypt-example.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/test/example-wincrypt)
  set_tests_properties(wincrypt_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "signature verified, signer \"Kit Test User\"[\r\n]+encrypt: 0 .*decrypt: 0 \\(85 bytes\\)[\r\n]+buffer restored"
    TIMEOUT ${KIT_TEST_TIMEOUT})
endif()
# Signatures through engfront over the stand-in provider: attributes by provider type and thread mode.
if(TARGET engfront)
  kit_test(wincrypt_e2e_signtypes ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_signtypes_tests.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           DEPS kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt kitcsp)
  target_include_directories(wincrypt_e2e_signtypes PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_SOURCE_DIR}/standins/csp)
  target_link_libraries(wincrypt_e2e_signtypes PRIVATE crypt32)
endif()
# Key generation and certificate requests over Wine's RSA providers and the stand-in provider (Avest), in a
# prefix of their own.
kit_test(wincrypt_keygen_tests ${CMAKE_CURRENT_LIST_DIR}/wine_keygen_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
         ${CMAKE_CURRENT_LIST_DIR}/capi_test_ca.cpp
         DEPS wincrypt_engine kit_der OWN_WINE_PREFIX DEPENDS kitcsp)
target_include_directories(wincrypt_keygen_tests PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
target_link_libraries(wincrypt_keygen_tests PRIVATE crypt32)
if(TARGET engfront)
  # Key generation through engfront, in a prefix of its own.
  kit_test(wincrypt_e2e_keygen ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_keygen_tests.cpp
           DEPS kit_foundation kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_keygen PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_keygen PRIVATE crypt32)
endif()
# The whole key cycle through engfront (first request, remote generation, the test CA, installation and the
# new key's signature), in a prefix of its own.
if(TARGET engfront)
  kit_test(wincrypt_e2e_cycle ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_cycle_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_pki.cpp
           ${CMAKE_CURRENT_LIST_DIR}/capi_test_ca.cpp
           DEPS wincrypt_engine kit_der kit_framework kit_platform OWN_WINE_PREFIX DEPENDS engfront eng_wincrypt)
  target_include_directories(wincrypt_e2e_cycle PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(wincrypt_e2e_cycle PRIVATE crypt32)
  # The finish's checks and the key's certificate in its container, and the signing-key cache of a shared
  # wrapper (disk keys, time-outs, resets, "MY"), over the stand-in provider.
  target_sources(wincrypt_e2e_cycle PRIVATE ${CMAKE_CURRENT_LIST_DIR}/remote_finish_tests.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/keycache_release_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/capi_test_diskkey.cpp)
  target_include_directories(wincrypt_e2e_cycle PRIVATE ${CMAKE_SOURCE_DIR}/standins/csp)
  add_dependencies(wincrypt_e2e_cycle kitcsp)
endif()
