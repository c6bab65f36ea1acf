# What Debian expects of each package beside its program: /usr/share/doc/<package>/copyright and
# changelog.gz, a manual page per program, and the app's AppStream metadata. Manual pages and
# changelogs are made at build time: `slatewise-backend`'s page from its own --help (help2man),
# the app's from a short source; both compressed as Debian wants (gzip -9n, no time stamp).

set(_docs_dir "${CMAKE_BINARY_DIR}/packaging")
set(_docs_outputs "")

# gzip -9n IN into OUT, at build time.
function(slatewise_gzip input output)
  add_custom_command(OUTPUT "${output}"
    COMMAND gzip -9nc "${input}" > "${output}"
    DEPENDS "${input}" VERBATIM)
  set(_docs_outputs ${_docs_outputs} "${output}" PARENT_SCOPE)
endfunction()

# copyright and changelog.gz of one package, installed with its component.
function(slatewise_package_docs package component)
  set(PACKAGE "${package}")
  set(VERSION "${PROJECT_VERSION}")
  set(MAINTAINER "${SLATEWISE_PACKAGE_MAINTAINER}")
  configure_file("${_packaging_dir}/changelog.in" "${_docs_dir}/${package}/changelog" @ONLY)
  slatewise_gzip("${_docs_dir}/${package}/changelog" "${_docs_dir}/${package}/changelog.gz")
  set(_docs_outputs ${_docs_outputs} PARENT_SCOPE)
  install(FILES "${_packaging_dir}/copyright" "${_docs_dir}/${package}/changelog.gz"
    DESTINATION "share/doc/${package}" COMPONENT ${component})
endfunction()

if(TARGET slatewise)
  slatewise_package_docs(slatewise app)
  set(VERSION "${PROJECT_VERSION}")
  set(BACKEND_URL "${SLATEWISE_SUPABASE_URL}")
  configure_file("${_packaging_dir}/slatewise.1.in" "${_docs_dir}/slatewise.1" @ONLY)
  slatewise_gzip("${_docs_dir}/slatewise.1" "${_docs_dir}/slatewise.1.gz")
  install(FILES "${_docs_dir}/slatewise.1.gz" DESTINATION share/man/man1 COMPONENT app)
  install(FILES "${_packaging_dir}/com.slatewise.desktop.metainfo.xml" DESTINATION share/metainfo COMPONENT app)
endif()

if(TARGET slatewise-backend)
  find_program(HELP2MAN_EXECUTABLE help2man REQUIRED)
  slatewise_package_docs(slatewise-backend backend)
  add_custom_command(OUTPUT "${_docs_dir}/slatewise-backend.1"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
      "${HELP2MAN_EXECUTABLE}" --no-info --section=1 --version-string=${PROJECT_VERSION}
      "--name=local stand-in for the Slatewise backend"
      --output=${_docs_dir}/slatewise-backend.1 $<TARGET_FILE:slatewise-backend>
    DEPENDS slatewise-backend VERBATIM)
  slatewise_gzip("${_docs_dir}/slatewise-backend.1" "${_docs_dir}/slatewise-backend.1.gz")
  install(FILES "${_docs_dir}/slatewise-backend.1.gz" DESTINATION share/man/man1 COMPONENT backend)
endif()

add_custom_target(slatewise-package-docs ALL DEPENDS ${_docs_outputs})
