# vellin_add_resources(TARGET MANIFEST file [VERSION a.b.c.d])
#
# Links the files a resource manifest lists into TARGET, as the platform's resource compiler would:
# the layer's FindResourceA/LoadResource/LockResource then find them in place. The bytes go in
# through the assembler's .incbin, so a file of hundreds of MB costs no compile time; editing a
# listed file re-assembles and relinks, editing the manifest re-runs CMake.
#
# Manifest: one resource a line, "#" starts a comment line, blank lines are skipped.
#   TYPE  NAME  FILE
# TYPE is a name ("CONTROLFILE", "JPEGFILE"), a number ("10") or one of RT_CURSOR, RT_BITMAP,
# RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_FONTDIR, RT_FONT, RT_ACCELERATOR, RT_RCDATA,
# RT_MESSAGETABLE, RT_GROUP_CURSOR, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST. NAME is a name or a
# number 1..65535. Names hold no blanks and compare without case (stored in upper case). FILE is the
# rest of the line, relative to the manifest's folder, optionally in double quotes. Files are linked
# byte for byte, without the conversions of the platform's resource compiler. A FILE that starts with
# ${CMAKE_BINARY_DIR}/ is made by the build (tools/): it need not exist at configure time, and the
# program is built after the content target vellin_content, which the tools' targets join.
#
# VERSION adds an RT_VERSION resource 1 holding VS_FIXEDFILEINFO with that file and product
# version (missing parts are 0), for GetFileVersionInfoA/VerQueryValueA.

# Content made by build-time tools; resource users that list generated files depend on it.
if(NOT TARGET vellin_content)
  add_custom_target(vellin_content)
endif()

set(VELLIN_RT_CURSOR 1)
set(VELLIN_RT_BITMAP 2)
set(VELLIN_RT_ICON 3)
set(VELLIN_RT_MENU 4)
set(VELLIN_RT_DIALOG 5)
set(VELLIN_RT_STRING 6)
set(VELLIN_RT_FONTDIR 7)
set(VELLIN_RT_FONT 8)
set(VELLIN_RT_ACCELERATOR 9)
set(VELLIN_RT_RCDATA 10)
set(VELLIN_RT_MESSAGETABLE 11)
set(VELLIN_RT_GROUP_CURSOR 12)
set(VELLIN_RT_GROUP_ICON 14)
set(VELLIN_RT_VERSION 16)
set(VELLIN_RT_MANIFEST 24)

# Turns a manifest word into out_text (upper-case name, or empty) and out_id (number, or empty).
function(_vellin_resource_key word where out_text out_id)
  if(word MATCHES "^RT_[A-Z_]+$" AND DEFINED VELLIN_${word})
    set(${out_text} "" PARENT_SCOPE)
    set(${out_id} ${VELLIN_${word}} PARENT_SCOPE)
    return()
  endif()
  if(word MATCHES "^([0-9]+)$")
    set(n ${CMAKE_MATCH_1})
    if(n LESS 1 OR n GREATER 65535)
      message(FATAL_ERROR "${where}: resource number ${word} is outside 1..65535")
    endif()
    math(EXPR n "${n}")  # drops leading zeros
    set(${out_text} "" PARENT_SCOPE)
    set(${out_id} ${n} PARENT_SCOPE)
    return()
  endif()
  if(NOT word MATCHES "^[!-~]+$" OR word MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${where}: resource name '${word}' must be printable ASCII without quotes or backslashes")
  endif()
  string(TOUPPER "${word}" upper)
  set(${out_text} "${upper}" PARENT_SCOPE)
  set(${out_id} "" PARENT_SCOPE)
endfunction()

# Writes content to file only when it changed, so an unchanged table is not rebuilt.
function(_vellin_write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  configure_file("${file}.new" "${file}" COPYONLY)
  file(REMOVE "${file}.new")
endfunction()

function(vellin_add_resources target)
  cmake_parse_arguments(ARG "" "MANIFEST;VERSION" "" ${ARGN})
  if(NOT ARG_MANIFEST)
    message(FATAL_ERROR "vellin_add_resources(${target}): MANIFEST is required")
  endif()
  get_target_property(done ${target} VELLIN_RESOURCES)
  if(done)
    message(FATAL_ERROR "vellin_add_resources(${target}): a program has one resource manifest")
  endif()
  set_target_properties(${target} PROPERTIES VELLIN_RESOURCES "${ARG_MANIFEST}")

  get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(base "${manifest}" DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
  file(READ "${manifest}" text)
  if(text MATCHES ";")
    message(FATAL_ERROR "${manifest}: semicolons are not allowed in a resource manifest")
  endif()
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(asm "# Generated from ${manifest} by vellin_add_resources; do not edit.\n")
  string(APPEND asm "\t.section .rodata.vellin_resources,\"a\",@progbits\n")
  set(decls "")
  set(rows "")
  set(keys "")
  set(files "")
  set(index 0)
  set(lineno 0)
  set(uses_generated FALSE)
  foreach(line IN LISTS lines)
    math(EXPR lineno "${lineno} + 1")
    set(where "${manifest}:${lineno}")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+(.+)$")
      message(FATAL_ERROR "${where}: expected TYPE NAME FILE, got '${line}'")
    endif()
    set(type_word "${CMAKE_MATCH_1}")
    set(name_word "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    if(path MATCHES "^\"(.*)\"$")
      set(path "${CMAKE_MATCH_1}")
    endif()
    _vellin_resource_key("${type_word}" "${where}" type_text type_id)
    _vellin_resource_key("${name_word}" "${where}" name_text name_id)
    set(generated FALSE)
    if(path MATCHES "^\\$\\{CMAKE_BINARY_DIR\\}/(.+)$")
      set(path "${CMAKE_BINARY_DIR}/${CMAKE_MATCH_1}")
      set(generated TRUE)
    endif()
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${base}")
    if(generated)
      set(uses_generated TRUE)
    elseif(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      message(FATAL_ERROR "${where}: resource file '${path}' does not exist")
    endif()
    set(key "${type_text}${type_id}/${name_text}${name_id}")
    if(key IN_LIST keys)
      message(FATAL_ERROR "${where}: resource ${type_word} ${name_word} is listed twice")
    endif()
    list(APPEND keys "${key}")
    list(APPEND files "${path}")

    string(REPLACE "\\" "\\\\" asm_path "${path}")
    string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
    string(APPEND asm "\t.balign 16\n\t.globl vellin_res_${index}\n\t.hidden vellin_res_${index}\n"
                      "vellin_res_${index}:\n\t.incbin \"${asm_path}\"\nvellin_res_${index}_end:\n\t.byte 0\n")
    _vellin_resource_row()
    math(EXPR index "${index} + 1")
  endforeach()

  if(ARG_VERSION)
    if(NOT ARG_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
      message(FATAL_ERROR "vellin_add_resources(${target}): VERSION '${ARG_VERSION}' is not a.b.c.d")
    endif()
    if("16/1" IN_LIST keys)
      message(FATAL_ERROR "vellin_add_resources(${target}): the manifest already lists RT_VERSION 1")
    endif()
    string(REPLACE "." ";" parts "${ARG_VERSION}.0.0.0")
    list(GET parts 0 v0)
    list(GET parts 1 v1)
    list(GET parts 2 v2)
    list(GET parts 3 v3)
    math(EXPR ms "(${v0} << 16) | ${v1}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR ls "(${v2} << 16) | ${v3}" OUTPUT_FORMAT HEXADECIMAL)
    # VS_VERSIONINFO: lengths, the UTF-16 key "VS_VERSION_INFO", padding, VS_FIXEDFILEINFO.
    string(APPEND asm "\t.balign 16\n\t.globl vellin_res_${index}\n\t.hidden vellin_res_${index}\n"
                      "vellin_res_${index}:\n\t.short 92, 52, 0\n"
                      "\t.short 0x56, 0x53, 0x5F, 0x56, 0x45, 0x52, 0x53, 0x49, 0x4F, 0x4E, 0x5F, 0x49, 0x4E, 0x46, 0x4F, 0, 0\n"
                      "\t.long 0xFEEF04BD, 0x00010000, ${ms}, ${ls}, ${ms}, ${ls}, 0x3F, 0, 0x00040004, 1, 0, 0, 0\n"
                      "vellin_res_${index}_end:\n\t.byte 0\n")
    set(type_text "")
    set(type_id 16)
    set(name_text "")
    set(name_id 1)
    _vellin_resource_row()
    math(EXPR index "${index} + 1")
  endif()

  # Sizes are computed by the assembler, so the table never depends on the files' contents.
  string(APPEND asm "\t.balign 8\n")
  math(EXPR last "${index} - 1")
  if(index GREATER 0)
    foreach(i RANGE ${last})
      string(APPEND asm "\t.globl vellin_res_${i}_size\n\t.hidden vellin_res_${i}_size\n"
                        "vellin_res_${i}_size:\n\t.quad vellin_res_${i}_end - vellin_res_${i}\n")
    endforeach()
  endif()
  string(APPEND asm "\t.section .note.GNU-stack,\"\",@progbits\n")

  string(CONCAT cpp "// Generated from ${manifest} by vellin_add_resources; do not edit.\n"
          "#include <layer/resource_table.h>\n\n"
          "extern \"C\" {\n${decls}}\n\n")
  if(index GREATER 0)
    string(APPEND cpp "static const VellinResourceEntry kEntries[] = {\n${rows}};\n\n"
                      "extern \"C\" const VellinResourceTable vellin_resource_table = {kEntries, ${index}};\n")
  else()
    string(APPEND cpp "extern \"C\" const VellinResourceTable vellin_resource_table = {nullptr, 0};\n")
  endif()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  file(MAKE_DIRECTORY "${out}")
  _vellin_write_if_changed("${out}/resources.S" "${asm}")
  _vellin_write_if_changed("${out}/resource_table.cpp" "${cpp}")
  set_source_files_properties("${out}/resources.S" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE "${out}/resources.S" "${out}/resource_table.cpp")
  target_link_libraries(${target} PRIVATE platform)
  if(uses_generated)
    add_dependencies(${target} vellin_content)
  endif()
endfunction()

# Appends the declarations and the table row of resource ${index} (a macro: it works on the
# caller's variables).
macro(_vellin_resource_row)
  string(APPEND decls "extern const unsigned char vellin_res_${index}[];\n"
                      "extern const uint64_t vellin_res_${index}_size;\n")
  if(type_text STREQUAL "")
    set(type_c "nullptr, ${type_id}")
  else()
    set(type_c "\"${type_text}\", 0")
  endif()
  if(name_text STREQUAL "")
    set(name_c "nullptr, ${name_id}")
  else()
    set(name_c "\"${name_text}\", 0")
  endif()
  string(APPEND rows "    {${type_c}, ${name_c}, vellin_res_${index}, &vellin_res_${index}_size},\n")
endmacro()
