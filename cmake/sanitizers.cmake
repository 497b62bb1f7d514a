# KELVANE_SANITIZE: a -fsanitize= list ("address,undefined", "undefined")
# applied to everything built after this point, GoogleTest included. Any
# finding ends the process (-fno-sanitize-recover=all), so it fails its test.
set(KELVANE_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=${KELVANE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KELVANE_SANITIZE})
endif()
