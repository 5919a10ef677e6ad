# Under Wine, more tests in the programs of windows_tests.cmake: what the engine refuses and what it leaves
# as it was (names and folders it does not write into, sizes it does not change), and the Avest key
# identifier of a fixed key.
if(TARGET wincrypt_e2e_stores)
  # What is no revocation list stays out of the CRL folder; the report of all lists without stores.
  target_sources(wincrypt_e2e_stores PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_crl_tests.cpp)
endif()
if(TARGET wincrypt_e2e_select)
  # A report of a UID that is no plain name, transfers saved with no folder named or from a file with a
  # path, and the signature's size kept when the signing never started.
  target_sources(wincrypt_e2e_select PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_refusal_tests.cpp)
endif()
# The Avest key identifier of a fixed key against a value computed outside the kit.
target_sources(wincrypt_keygen_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wine_avest_ki_tests.cpp)
