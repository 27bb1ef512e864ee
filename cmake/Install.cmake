# cmake --install: the programs, kavio's desktop entry (launchers and kavio-starter
# find kavio through it) and the login autostart entry of kavio-starter.
# kavio-tool installs itself from src/tool.
if(TARGET kavio)
  install(TARGETS kavio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Help opens this page in the desktop's browser.
install(FILES ${CMAKE_SOURCE_DIR}/docs/manual.html DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET kavio-starter)
  install(TARGETS kavio-starter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(KAVIO_AUTOSTART_DIR "" CACHE PATH
    "Folder for the autostart entry of kavio-starter (empty: /etc/xdg/autostart for the /usr and /usr/local prefixes, else PREFIX/etc/xdg/autostart)")

# The entries name the programs by absolute path, so they are written at install
# time, when the final prefix (also one given to cmake --install --prefix) is known.
install(CODE "
  set(kavio_data_in [==[${CMAKE_SOURCE_DIR}/data]==])
  set(kavio_data_out [==[${CMAKE_BINARY_DIR}/data]==])
  set(kavio_bindir [==[${CMAKE_INSTALL_BINDIR}]==])
  set(kavio_datadir [==[${CMAKE_INSTALL_DATADIR}]==])
  set(kavio_autostart_dir [==[${KAVIO_AUTOSTART_DIR}]==])
")
install(CODE [[
  function(kavio_under_prefix out dir)
    if(IS_ABSOLUTE "${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
    else()
      set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
  endfunction()
  # A program path as one quoted Exec argument: \ " ` $ escaped inside the
  # quotes, then every backslash doubled once more for the string escapes.
  function(kavio_exec_argument out path)
    string(REPLACE "\\" "\\\\" q "${path}")
    string(REPLACE "\"" "\\\"" q "${q}")
    string(REPLACE "`" "\\`" q "${q}")
    string(REPLACE "$" "\\$" q "${q}")
    string(REPLACE "\\" "\\\\" q "${q}")
    set(${out} "\"${q}\"" PARENT_SCOPE)
  endfunction()
  kavio_under_prefix(kavio_bin "${kavio_bindir}")
  kavio_under_prefix(kavio_share "${kavio_datadir}")
  if(kavio_autostart_dir)
    set(kavio_autostart "${kavio_autostart_dir}")
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(kavio_autostart "/etc/xdg/autostart")
  else()
    set(kavio_autostart "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
  endif()
  kavio_exec_argument(kavio_exec "${kavio_bin}/kavio")
  kavio_exec_argument(starter_exec "${kavio_bin}/kavio-starter")
]])
if(TARGET kavio)
  install(CODE [[
    configure_file("${kavio_data_in}/kavio.desktop.in" "${kavio_data_out}/kavio.desktop" @ONLY)
    file(INSTALL DESTINATION "${kavio_share}/applications" TYPE FILE FILES "${kavio_data_out}/kavio.desktop")
  ]])
endif()
if(TARGET kavio-starter)
  install(CODE [[
    configure_file("${kavio_data_in}/kavio-starter.desktop.in" "${kavio_data_out}/kavio-starter.desktop" @ONLY)
    file(INSTALL DESTINATION "${kavio_autostart}" TYPE FILE FILES "${kavio_data_out}/kavio-starter.desktop")
  ]])
endif()
