# The page (web/) built with Vite into ${SF_WEB_BUILD_DIR}/dist. The sources are copied into the
# build tree and the packages installed there with `npm ci`, so the source tree stays clean and
# build trees never share node_modules. `npm ci` runs again only when the lockfile or package.json
# change, the Vite build only when a source changes. The build ends by writing the shell's first
# frame into the page (prerender.js).
find_program(SF_NPM npm REQUIRED)
find_program(SF_NODE NAMES node nodejs REQUIRED)

set(SF_WEB_SOURCE_DIR "${PROJECT_SOURCE_DIR}/web")
set(SF_WEB_BUILD_DIR "${CMAKE_BINARY_DIR}/web")
set(SF_WEB_DIST_DIR "${SF_WEB_BUILD_DIR}/dist")

file(GLOB_RECURSE _sf_web_sources CONFIGURE_DEPENDS
  "${SF_WEB_SOURCE_DIR}/src/*" "${SF_WEB_SOURCE_DIR}/brand/*" "${SF_WEB_SOURCE_DIR}/test/*")
# A file removed or renamed (which keeps its time) leaves every input older than the last build, so
# the list of sources is an input too; it is written only when it changes.
set(_sf_web_list "${SF_WEB_BUILD_DIR}/sources.txt")
string(JOIN "\n" _sf_web_list_text ${_sf_web_sources})
file(CONFIGURE OUTPUT "${_sf_web_list}" CONTENT "${_sf_web_list_text}")

add_custom_command(
  OUTPUT "${SF_WEB_BUILD_DIR}/npm-ci.stamp"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${SF_WEB_BUILD_DIR}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${SF_WEB_SOURCE_DIR}/package.json" "${SF_WEB_SOURCE_DIR}/package-lock.json"
          "${SF_WEB_BUILD_DIR}/"
  COMMAND "${SF_NPM}" ci --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${SF_WEB_BUILD_DIR}/npm-ci.stamp"
  WORKING_DIRECTORY "${SF_WEB_BUILD_DIR}"
  DEPENDS "${SF_WEB_SOURCE_DIR}/package.json" "${SF_WEB_SOURCE_DIR}/package-lock.json"
  COMMENT "Installing the page's packages (npm ci)"
  VERBATIM)

add_custom_command(
  OUTPUT "${SF_WEB_BUILD_DIR}/dist.stamp"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf src brand test dist
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SF_WEB_SOURCE_DIR}/src" src
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SF_WEB_SOURCE_DIR}/brand" brand
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SF_WEB_SOURCE_DIR}/test" test
  COMMAND "${CMAKE_COMMAND}" -E copy "${SF_WEB_SOURCE_DIR}/index.html" "${SF_WEB_SOURCE_DIR}/vite.config.js"
          "${SF_WEB_SOURCE_DIR}/prerender.js" .
  COMMAND "${SF_NPM}" run build --silent
  COMMAND "${CMAKE_COMMAND}" -E touch dist.stamp
  WORKING_DIRECTORY "${SF_WEB_BUILD_DIR}"
  DEPENDS "${SF_WEB_BUILD_DIR}/npm-ci.stamp" ${_sf_web_sources} "${_sf_web_list}"
          "${SF_WEB_SOURCE_DIR}/index.html" "${SF_WEB_SOURCE_DIR}/vite.config.js" "${SF_WEB_SOURCE_DIR}/prerender.js"
  COMMENT "Building the page (vite build)"
  VERBATIM)
