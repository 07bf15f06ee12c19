# The window, GL and sound libraries (SDL2, Xlib, EGL, OpenGL) bring some forty more libraries with
# them: binding them all took a start-up half again as long as the rest, and a headless client
# (no window, no GL, no sound device) never calls them. On x86-64 Linux the executables therefore
# do not name them as needed libraries; every function they export gets a stub of ours that loads
# its library on the first call and from then on jumps straight to the function
# (src/link/lazy_link.cpp). With KIV_LAZY_LIBS off they are linked as before.
option(KIV_LAZY_LIBS "Load the window, GL and sound libraries at their first call" ON)

set(KIV_LAZY_ACTIVE OFF)
if(KIV_LAZY_LIBS AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  find_program(KIV_NM NAMES nm)
  find_program(KIV_READELF NAMES readelf)
  find_library(KIV_SDL2_SO NAMES SDL2-2.0 SDL2 HINTS ${SDL2_LIBDIR})
  if(KIV_NM AND KIV_READELF AND KIV_SDL2_SO AND X11_X11_LIB AND OPENGL_opengl_LIBRARY AND OPENGL_egl_LIBRARY)
    set(KIV_LAZY_ACTIVE ON)
  else()
    message(STATUS "Lazy library loading is off: nm, readelf or a library file was not found")
  endif()
endif()

# Writes the stubs (assembly) and the tables of names and libraries (C++) for `libs`.
function(kiv_lazy_generate out_s out_cpp)
  set(libs ${ARGN})
  set(names "")
  set(lib_of "")
  set(sonames "")
  set(count 0)
  set(offset 0)
  set(name_at "")
  set(lib_index 0)
  foreach(lib ${libs})
    get_filename_component(real ${lib} REALPATH)
    execute_process(COMMAND ${KIV_READELF} -d --wide ${real} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT dyn MATCHES "Library soname: \\[([^]]+)\\]")
      message(FATAL_ERROR "No soname in ${real}")
    endif()
    string(APPEND sonames "    \"${CMAKE_MATCH_1}\",\n")
    execute_process(COMMAND ${KIV_NM} -D --defined-only ${real} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm could not read ${real}")
    endif()
    string(REGEX MATCHALL "[0-9a-f]+ [Ti] [A-Za-z_][A-Za-z0-9_]*" found "${syms}")
    foreach(f ${found})
      string(REGEX REPLACE "^[0-9a-f]+ [Ti] " "" name "${f}")
      # A name that two libraries export stays with the first.
      if(DEFINED _kiv_lazy_seen_${name})
        continue()
      endif()
      set(_kiv_lazy_seen_${name} 1)
      string(APPEND stubs
        "  .globl ${name}\n  .type ${name}, @function\n  .p2align 4\n${name}:\n"
        "  movq kiv_lazy_slots+${count}*8(%rip), %r11\n  testq %r11, %r11\n  jz .Lbind${count}\n"
        "  jmpq *%r11\n.Lbind${count}:\n  movl $${count}, %r11d\n  jmp kiv_lazy_enter\n"
        "  .size ${name}, .-${name}\n")
      string(APPEND names "    \"${name}\\0\"\n")
      string(APPEND name_at "${offset},")
      string(LENGTH "${name}" len)
      math(EXPR offset "${offset} + ${len} + 1")
      string(APPEND lib_of "${lib_index},")
      math(EXPR count "${count} + 1")
    endforeach()
    math(EXPR lib_index "${lib_index} + 1")
  endforeach()
  file(WRITE ${out_s}.tmp
    "// Made by cmake/lazy_libs.cmake: one stub per exported function of the lazily loaded libraries.\n"
    "  .text\n${stubs}\n"
    "// The first call of a function: the argument registers are kept while its address is looked up.\n"
    "  .p2align 4\n  .type kiv_lazy_enter, @function\nkiv_lazy_enter:\n"
    "  pushq %rbp\n  movq %rsp, %rbp\n  subq $192, %rsp\n"
    "  movq %rdi, 0(%rsp)\n  movq %rsi, 8(%rsp)\n  movq %rdx, 16(%rsp)\n  movq %rcx, 24(%rsp)\n"
    "  movq %r8, 32(%rsp)\n  movq %r9, 40(%rsp)\n  movq %rax, 48(%rsp)\n  movq %r10, 56(%rsp)\n"
    "  movdqa %xmm0, 64(%rsp)\n  movdqa %xmm1, 80(%rsp)\n  movdqa %xmm2, 96(%rsp)\n  movdqa %xmm3, 112(%rsp)\n"
    "  movdqa %xmm4, 128(%rsp)\n  movdqa %xmm5, 144(%rsp)\n  movdqa %xmm6, 160(%rsp)\n  movdqa %xmm7, 176(%rsp)\n"
    "  movl %r11d, %edi\n  call kiv_lazy_bind\n  movq %rax, %r11\n"
    "  movq 0(%rsp), %rdi\n  movq 8(%rsp), %rsi\n  movq 16(%rsp), %rdx\n  movq 24(%rsp), %rcx\n"
    "  movq 32(%rsp), %r8\n  movq 40(%rsp), %r9\n  movq 48(%rsp), %rax\n  movq 56(%rsp), %r10\n"
    "  movdqa 64(%rsp), %xmm0\n  movdqa 80(%rsp), %xmm1\n  movdqa 96(%rsp), %xmm2\n  movdqa 112(%rsp), %xmm3\n"
    "  movdqa 128(%rsp), %xmm4\n  movdqa 144(%rsp), %xmm5\n  movdqa 160(%rsp), %xmm6\n  movdqa 176(%rsp), %xmm7\n"
    "  leave\n  jmpq *%r11\n  .size kiv_lazy_enter, .-kiv_lazy_enter\n\n"
    "  .bss\n  .p2align 3\n  .globl kiv_lazy_slots\n  .hidden kiv_lazy_slots\n"
    "kiv_lazy_slots:\n  .zero ${count}*8\n  .size kiv_lazy_slots, ${count}*8\n"
    "  .section .note.GNU-stack,\"\",@progbits\n")
  file(WRITE ${out_cpp}.tmp
    "// Made by cmake/lazy_libs.cmake: the names behind the stubs and the libraries they come from.\n"
    "#include <cstdint>\n\nnamespace kiv::lazy_link {\n\n"
    "extern const std::uint32_t FUNCTIONS = ${count};\n"
    "extern const char* const LIBRARIES[] = {\n${sonames}};\n"
    "extern const char NAMES[] =\n${names};\n"
    "extern const std::uint8_t LIBRARY_OF[] = {${lib_of}};\n"
    "extern const std::uint32_t NAME_AT[] = {${name_at}};\n\n}  // namespace kiv::lazy_link\n")
  # Rewritten only when different, so that a new configure does not rebuild them.
  file(COPY_FILE ${out_s}.tmp ${out_s} ONLY_IF_DIFFERENT)
  file(COPY_FILE ${out_cpp}.tmp ${out_cpp} ONLY_IF_DIFFERENT)
  file(REMOVE ${out_s}.tmp ${out_cpp}.tmp)
endfunction()

if(KIV_LAZY_ACTIVE)
  set(_lazy_dir ${CMAKE_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${_lazy_dir})
  kiv_lazy_generate(${_lazy_dir}/lazy_stubs.S ${_lazy_dir}/lazy_tables.cpp
                    ${KIV_SDL2_SO} ${X11_X11_LIB} ${OPENGL_egl_LIBRARY} ${OPENGL_opengl_LIBRARY})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${KIV_SDL2_SO} ${X11_X11_LIB} ${OPENGL_egl_LIBRARY} ${OPENGL_opengl_LIBRARY})
  enable_language(ASM)
  add_library(kiv_lazy_link OBJECT src/link/lazy_link.cpp ${_lazy_dir}/lazy_stubs.S ${_lazy_dir}/lazy_tables.cpp)
  set_target_properties(kiv_lazy_link PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(kiv_lazy_link PUBLIC ${CMAKE_DL_LIBS})
  # The headers and compile flags of the libraries stay those of their packages.
  add_library(kiv_window_libs INTERFACE)
  target_include_directories(kiv_window_libs INTERFACE
    $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_INCLUDE_DIRECTORIES> ${X11_INCLUDE_DIR})
  target_compile_options(kiv_window_libs INTERFACE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(kiv_window_libs INTERFACE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(kiv_window_libs INTERFACE $<TARGET_OBJECTS:kiv_lazy_link> ${CMAKE_DL_LIBS})
else()
  add_library(kiv_window_libs INTERFACE)
  target_link_libraries(kiv_window_libs INTERFACE SDL2::SDL2 X11::X11 OpenGL::OpenGL OpenGL::EGL)
endif()
