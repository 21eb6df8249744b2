# Warnings of our own code. The flags live on one interface target that
# tarnwick_apply_warnings() gives to every target built here, so a target
# added later gets them without asking; libraries' headers come in as system
# headers and stay quiet.
option(TARNWICK_STRICT_WARNINGS
       "Also warn on shadowing, implicit conversions, old-style casts and virtual-function slips"
       OFF)
option(TARNWICK_WERROR "Treat warnings as errors" OFF)

add_library(tarnwick_warnings INTERFACE)
target_compile_options(tarnwick_warnings INTERFACE -Wall -Wextra)
if(TARNWICK_STRICT_WARNINGS)
  target_compile_options(tarnwick_warnings INTERFACE
    -Wshadow -Wconversion -Wsign-conversion
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)
endif()
if(TARNWICK_WERROR)
  target_compile_options(tarnwick_warnings INTERFACE -Werror)
endif()

# Links tarnwick_warnings into every compiled target of folder DIR and of the
# folders below it. Call it once, after the last add_subdirectory().
function(tarnwick_apply_warnings dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE tarnwick_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tarnwick_apply_warnings("${subdir}")
  endforeach()
endfunction()
