# Translations: .ts sources compiled into .qm files with lrelease at build time.

# kv_lrelease(<out_var> <ts file> <qm file>): compiles one .ts into the given .qm
# and puts the .qm path into <out_var>.
function(kv_lrelease out_var ts qm)
  get_filename_component(_dir ${qm} DIRECTORY)
  add_custom_command(OUTPUT ${qm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND Qt5::lrelease -silent ${ts} -qm ${qm}
    DEPENDS ${ts} Qt5::lrelease
    VERBATIM)
  set(${out_var} ${qm} PARENT_SCOPE)
endfunction()

# The updater's own translations, when there are any: lang/<code>/lorvex_<code>.ts
# becomes lang/<code>/lorvex_<code>.qm in the build tree, laid out like the
# bundle's Resources/lang folder.
file(GLOB_RECURSE UPDATER_TS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lang/*.ts)
set(_updater_qm)
foreach(_ts ${UPDATER_TS})
  file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${_ts})
  string(REGEX REPLACE "\\.ts$" ".qm" _rel ${_rel})
  kv_lrelease(_qm ${_ts} ${CMAKE_CURRENT_BINARY_DIR}/${_rel})
  list(APPEND _updater_qm ${_qm})
endforeach()
if(_updater_qm)
  add_custom_target(updater_translations ALL DEPENDS ${_updater_qm})
endif()
