# cmake -DKV_CONFIG=<config.json> -DKV_VARS=<engine/kvVars.cpp> -P WriteConfig.cmake
#
# Writes the default configuration of the program folder: port 8081, the local browser files,
# night restart on, and an SQLite database beside the executable. An existing file is the
# operator's and is left alone.
if(EXISTS "${KV_CONFIG}")
    return()
endif()

# "third" is the server's own public resource base, read from where the server defines it.
file(STRINGS "${KV_VARS}" base_line REGEX "gsPublicResourceBase *= *\"")
string(REGEX REPLACE ".*gsPublicResourceBase *= *\"([^\"]*)\".*" "\\1" third "${base_line}")
if(third STREQUAL "" OR third STREQUAL "${base_line}")
    message(FATAL_ERROR "no gsPublicResourceBase in ${KV_VARS}")
endif()

file(WRITE "${KV_CONFIG}" "{
  \"port\": 8081,
  \"resource\": 0,
  \"third\": \"${third}\",
  \"connectionstring\": \"DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;\",
  \"nightrestart\": true
}
")
message(STATUS "Wrote ${KV_CONFIG}")
