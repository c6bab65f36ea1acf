# cmake -DPYFTSUBSET=... -DFONT=... -DTEMPLATE=... -DOUT=... -P make_symbol_fonts.cmake
# Cuts U+26F6 out of FONT and writes the style sheet, as a C++ string literal, to OUT.
get_filename_component(work "${OUT}" DIRECTORY)
execute_process(COMMAND "${PYFTSUBSET}" "${FONT}" --unicodes=U+26F6 --no-hinting --layout-features=
  "--output-file=${work}/symbol_subset.ttf" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pyftsubset could not cut U+26F6 out of ${FONT}")
endif()
execute_process(COMMAND base64 -w0 "${work}/symbol_subset.ttf" OUTPUT_VARIABLE symbol_font_base64 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "base64 failed on the font subset")
endif()
file(READ "${TEMPLATE}" css)
string(CONFIGURE "${css}" css @ONLY)
file(WRITE "${OUT}" "R\"slatewise_css(${css})slatewise_css\"\n")
