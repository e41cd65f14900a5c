# Checks what passcask.exe brings with it:
#   cmake -DEXE=passcask.exe -DOBJDUMP=x86_64-w64-mingw32-objdump -P check-windows-exe.cmake
#
# It must start where only Windows' own libraries are, so it may import from
# no DLL of the toolchain's run-times (libstdc++, libgcc, winpthread). Its
# one manifest asks for the caller's rights and no user-interface access: a
# second one, such as a toolchain's default, would leave which one counts to
# chance.
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(allowed "DLL Name: ADVAPI32.dll" "DLL Name: KERNEL32.dll" "DLL Name: msvcrt.dll")
foreach(import IN LISTS imports)
  if(NOT import IN_LIST allowed)
    message(FATAL_ERROR "passcask.exe needs a library that Windows does not have: ${import}")
  endif()
endforeach()
if(NOT "DLL Name: ADVAPI32.dll" IN_LIST imports)
  message(FATAL_ERROR "passcask.exe does not import the credential store: ${imports}")
endif()

file(STRINGS ${EXE} manifests REGEX "<assembly ")
list(LENGTH manifests count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "passcask.exe holds ${count} manifests, not one")
endif()
file(STRINGS ${EXE} levels REGEX "<requestedExecutionLevel ")
if(NOT levels MATCHES "level=\"asInvoker\" uiAccess=\"false\"")
  message(FATAL_ERROR "passcask.exe does not ask for level asInvoker without uiAccess: ${levels}")
endif()
message(STATUS "imports: ${imports}; ${levels}")
