# The desktop entry's install runs this as a cmake of its own (cmake -P): writes the entry's text
# ($ENV{SF_ENTRY_TEXT}) to its part ($ENV{SF_ENTRY_PART}) with an entry's mode, and fails unless the
# part then holds that text whole, for cmake does not check the close of a file it writes, where a
# full disk shows. Any step that fails ends this cmake with an error status.
cmake_minimum_required(VERSION 3.25)
set(part "$ENV{SF_ENTRY_PART}")
file(WRITE "${part}" "$ENV{SF_ENTRY_TEXT}")
file(CHMOD "${part}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(READ "${part}" written)
if(NOT written STREQUAL "$ENV{SF_ENTRY_TEXT}")
  string(LENGTH "${written}" have)
  string(LENGTH "$ENV{SF_ENTRY_TEXT}" want)
  message(FATAL_ERROR "${part} holds ${have} of the entry's ${want} bytes (is the disk full?)")
endif()
