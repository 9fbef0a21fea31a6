include(${CMAKE_CURRENT_LIST_DIR}/check_pins.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

# The stand-in release is versioned like the production pins, so a stand-in tool built here is
# "current" for this build.
file(READ "${CMAKE_SOURCE_DIR}/src/pins/pins.json" _production_pins)
string(JSON SF_SERVICE_VERSION GET "${_production_pins}" sallowfen version)
set(SF_RELEASE_HOST "releases.sallowfen.test")
set(SF_STANDIN_DIR "${CMAKE_BINARY_DIR}/standin")

# The release server's installer is configured here so that its digest is known when the pins are.
configure_file("${CMAKE_SOURCE_DIR}/tests/standin/release/install.sh.in"
               "${SF_STANDIN_DIR}/release/install.sh" @ONLY)
file(SHA256 "${SF_STANDIN_DIR}/release/install.sh" SF_STANDIN_INSTALLER_SHA256)

# The fixture Lima release: the stand-in limactl packed like Lima's archive. It is made here, byte
# for byte the same at every run, so that the stand-in pins can pin its digest.
string(JSON SF_LIMA_VERSION GET "${_production_pins}" lima version)
find_program(SF_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
set(SF_STANDIN_LIMA_ASSET "lima-${SF_LIMA_VERSION}-Darwin-x86_64.tar.gz")
execute_process(
  COMMAND "${SF_PYTHON3}" "${CMAKE_SOURCE_DIR}/tests/standin/lima/make_archive.py"
          --limactl "${CMAKE_SOURCE_DIR}/tests/standin/lima/limactl"
          --output "${SF_STANDIN_DIR}/release/${SF_STANDIN_LIMA_ASSET}"
  COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${SF_STANDIN_DIR}/release/${SF_STANDIN_LIMA_ASSET}" SF_STANDIN_LIMA_SHA256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/tests/standin/lima/limactl" "${CMAKE_SOURCE_DIR}/tests/standin/lima/make_archive.py")

if(SF_PINS STREQUAL "production")
  set(SF_PINS_FILE "${CMAKE_SOURCE_DIR}/src/pins/pins.json")
elseif(SF_PINS STREQUAL "standin")
  # The fixture WSL image, too, is made here, for the pins carry its digest.
  set(_image_maker "${CMAKE_SOURCE_DIR}/tests/standin/wsl/make_image.py")
  set(SF_STANDIN_WSL_IMAGE "${SF_STANDIN_DIR}/release/ubuntu-24.04.5-wsl-amd64.wsl")
  if(NOT EXISTS "${SF_STANDIN_WSL_IMAGE}" OR "${_image_maker}" IS_NEWER_THAN "${SF_STANDIN_WSL_IMAGE}")
    execute_process(COMMAND "${SF_PYTHON3}" "${_image_maker}" --output "${SF_STANDIN_WSL_IMAGE}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_image_maker}")
  file(SHA256 "${SF_STANDIN_WSL_IMAGE}" SF_STANDIN_WSL_IMAGE_SHA256)
  set(SF_PINS_FILE "${SF_STANDIN_DIR}/pins.json")
  configure_file("${CMAKE_SOURCE_DIR}/tests/standin/release/pins.json.in" "${SF_PINS_FILE}" @ONLY)
else()
  message(FATAL_ERROR "SF_PINS must be production or standin, not ${SF_PINS}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SF_PINS_FILE}")
sf_check_pins("${SF_PINS_FILE}")
sf_embed_file("${SF_PINS_FILE}" "${CMAKE_BINARY_DIR}/generated/pins_embedded.cpp" sf::pins embedded_pins)
