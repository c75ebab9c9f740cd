# Warnings on for the project's own code; CI builds with -Werror so the build stays clean.
option(QVR_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(QVR_WERROR)
  add_compile_options(-Werror)
endif()
