# Debian packages, built with cpack from a release build:
#   slatewise          the app: executable, icons, desktop entry
#   slatewise-backend  the local stand-in backend
# Each part is packaged only once its target exists, so the project configures without them.

set(SLATEWISE_PACKAGE_MAINTAINER "Slatewise maintainers <maintainers@slatewise.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

set(_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_components "")

if(TARGET slatewise)
  list(APPEND _components app)
  install(TARGETS slatewise RUNTIME DESTINATION bin COMPONENT app)
  # The packaging icons, under the names the desktop entry's Icon= looks up.
  foreach(_icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
    string(REPLACE ":" ";" _icon "${_icon}")
    list(GET _icon 0 _size)
    list(GET _icon 1 _file)
    install(FILES "${CMAKE_SOURCE_DIR}/shell/icons/${_file}"
      DESTINATION "share/icons/hicolor/${_size}/apps" RENAME slatewise.png COMPONENT app)
  endforeach()
  install(FILES "${_packaging_dir}/com.slatewise.desktop.desktop"
    DESTINATION share/applications COMPONENT app)
endif()

if(TARGET slatewise-backend)
  list(APPEND _components backend)
  install(TARGETS slatewise-backend RUNTIME DESTINATION bin COMPONENT backend)
  # The reverse proxy's site, for the school's IT to adapt.
  install(FILES "${_packaging_dir}/nginx/slatewise.conf"
    DESTINATION share/doc/slatewise-backend/examples RENAME nginx-site.conf COMPONENT backend)
endif()

include("${_packaging_dir}/package_docs.cmake")

if(_components)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME slatewise)
  set(CPACK_PACKAGE_VENDOR "Slatewise")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_CONTACT "${SLATEWISE_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL ${_components})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SLATEWISE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  # dpkg-shlibdeps names the shared libraries' packages (WebKitGTK, Brotli, libpq, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  set(CPACK_DEBIAN_APP_PACKAGE_NAME slatewise)
  # The sounds play through GStreamer: MP3 parsing and decoding come from plugins-good. The
  # microphone reaches WebKit through GStreamer's source of the desktop's sound server.
  set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pipewire | gstreamer1.0-pulseaudio")
  # The dashboard's card titles and buttons carry emoji.
  set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
  set(CPACK_DEBIAN_APP_DESCRIPTION "Classroom toolkit for teachers
Slatewise opens one window with the school's classroom tools: a lesson
timer, a random name picker, a quiet signal, lesson feedback votes and
shared handover notes. Accounts and data live in the school's backend.")

  set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME slatewise-backend)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_SECTION database)
  # It runs its own PostgreSQL 15 server from the Debian server package.
  set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS "postgresql-15")
  set(CPACK_DEBIAN_BACKEND_DESCRIPTION "Local backend for Slatewise
A stand-in for the hosted backend that Slatewise talks to, running on this
computer over its own PostgreSQL 15 server, for trying the app out and for
development.")

  include(CPack)
endif()
