# End-to-end tests of the one-time-password engines: engfront loads eng_otptoken, eng_otptext and
# eng_otpword from <build>/bin, and a scripted host supplies the passwords through the callbacks.
if(TARGET engfront AND TARGET eng_otpword AND TARGET eng_otptext AND TARGET eng_otptoken)
  kit_test(otp_e2e ${CMAKE_CURRENT_LIST_DIR}/otp_engines_test.cpp
    DEPS kit_framework kit_platform kit_otp_callbacks
    DEPENDS engfront eng_otptoken eng_otptext eng_otpword)
  if(TARGET otp_e2e)  # not with KIT_TESTS off
    target_include_directories(otp_e2e PRIVATE ${CMAKE_SOURCE_DIR}/engines/otp/tests)
  endif()
endif()

# The example host signs and verifies through "Password" with the password from its command line (the
# engine does not encrypt, so only the signature part is checked).
if(TARGET host AND TARGET engfront AND TARGET eng_otpword)
  add_test(NAME otp_example_host
           COMMAND host --engine "Password" --param 1=ivanov --param 5=01.01.2020 --param 6=31.12.2099
                   --password 1234)
  set_tests_properties(otp_example_host PROPERTIES
    PASS_REGULAR_EXPRESSION "sign: 0 [^\r\n]*[\r\n]+verify: 0[\r\n]+signature verified, signer \"TANKEY:ivanov\""
    TIMEOUT 120)
endif()
