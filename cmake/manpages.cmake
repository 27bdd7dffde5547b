# Manual pages, made from each program's --help by help2man. A cross-built
# program runs through the emulator, told to call itself by its plain name
# (qemu's -0), as the native one is called through PATH: the page then shows
# the program's name, not a build folder. The page's date is the Debian
# changelog's newest entry, so that a rebuild makes the same page.

# mas_add_manpage(TARGET COMPONENT "one-line description" [INCLUDE])
# TARGET may also be the name of a script in the build folder's top.
# INCLUDE: a help2man include file with sections --help has no place for
# (FILES, SEE ALSO).
function(mas_add_manpage target component description)
  if(NOT MAS_PACKAGES)
    return()
  endif()
  set(include_args)
  if(ARGC GREATER 3)
    set(include_args --include=${ARGV3})
  endif()
  find_program(MAS_HELP2MAN help2man REQUIRED)
  find_program(MAS_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
  execute_process(COMMAND ${MAS_DPKG_PARSECHANGELOG} -l ${PROJECT_SOURCE_DIR}/packaging/changelog
      -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  # Compressed as Debian ships pages: -n keeps name and time out of the file.
  find_program(MAS_GZIP gzip REQUIRED)
  set(depends ${target})
  if(NOT TARGET ${target})
    # A script in the build folder's top: the build machine runs it as it is.
    set(command ${target})
    set(path_env "PATH=${PROJECT_BINARY_DIR}:$ENV{PATH}")
    set(depends ${PROJECT_BINARY_DIR}/${target})
  elseif(CMAKE_CROSSCOMPILING)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
    list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 emulator_args)
    list(JOIN emulator_args " " emulator_args)
    set(command "${emulator} -0 ${target} ${emulator_args} $<TARGET_FILE:${target}>")
    set(path_env "")
  else()
    set(command ${target})
    set(path_env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}")
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ${path_env} SOURCE_DATE_EPOCH=${epoch}
            ${MAS_HELP2MAN}
            --no-info --no-discard-stderr --section=1
            --version-string=${PROJECT_VERSION} --name=${description} ${include_args}
            --output=${page} ${command}
    COMMAND ${MAS_GZIP} -9nf ${page}
    DEPENDS ${depends} ${ARGV3}
    COMMENT "Manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
