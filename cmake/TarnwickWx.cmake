# Two flavours of Debian's wxWidgets 3.2 from one wx-config:
#   tarnwick::wx_base    - wxBase only (base, net, xml);
#   tarnwick::wx_console - the same, for code compiled without the GUI
#                          (wxUSE_GUI=0): the core library, the headless program;
#   tarnwick::wx_gui     - the GTK flavour (core, base, net, xml).
# The base libraries are the same shared objects in both, so code built
# against tarnwick::wx_base links into a GUI program as well.
find_program(TARNWICK_WX_CONFIG NAMES wx-config REQUIRED)

function(_tarnwick_wx_config out)
  execute_process(COMMAND ${TARNWICK_WX_CONFIG} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wx-config ${ARGN} failed")
  endif()
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()

_tarnwick_wx_config(_wx_version --version)
if(_wx_version VERSION_LESS 3.2)
  message(FATAL_ERROR "wxWidgets 3.2 or later is required, found ${_wx_version}")
endif()
_tarnwick_wx_config(_wx_cxxflags --cxxflags)
_tarnwick_wx_config(_wx_base_libs --libs base,net,xml)
_tarnwick_wx_config(_wx_gui_libs --libs core,base,net,xml)

# wx's include folders go in as system folders, so that warnings inside wx's
# headers stay out of our builds (a strict build would otherwise drown in them).
set(_wx_includes)
set(_wx_definitions)
set(_wx_options)
foreach(flag IN LISTS _wx_cxxflags)
  if(flag MATCHES "^-I(.+)$")
    list(APPEND _wx_includes "${CMAKE_MATCH_1}")
  elseif(flag MATCHES "^-D(.+)$")
    list(APPEND _wx_definitions "${CMAKE_MATCH_1}")
  else()
    list(APPEND _wx_options "${flag}")
  endif()
endforeach()

add_library(tarnwick_wx_flags INTERFACE)
target_include_directories(tarnwick_wx_flags SYSTEM INTERFACE ${_wx_includes})
target_compile_definitions(tarnwick_wx_flags INTERFACE ${_wx_definitions})
target_compile_options(tarnwick_wx_flags INTERFACE ${_wx_options})

add_library(tarnwick_wx_base INTERFACE)
target_link_libraries(tarnwick_wx_base INTERFACE tarnwick_wx_flags ${_wx_base_libs})
add_library(tarnwick::wx_base ALIAS tarnwick_wx_base)

add_library(tarnwick_wx_console INTERFACE)
target_compile_definitions(tarnwick_wx_console INTERFACE wxUSE_GUI=0)
target_link_libraries(tarnwick_wx_console INTERFACE tarnwick_wx_base)
add_library(tarnwick::wx_console ALIAS tarnwick_wx_console)

add_library(tarnwick_wx_gui INTERFACE)
target_link_libraries(tarnwick_wx_gui INTERFACE tarnwick_wx_flags ${_wx_gui_libs})
add_library(tarnwick::wx_gui ALIAS tarnwick_wx_gui)
