# The tiled map, the IRL maps and the place picker: part of the "Zelvora" QML module.
set(_zelvora_map_qml
  map/GroupInspectorIrlActionMap.qml
  map/GroupInspectorIrlProposalPicker.qml
  map/MapboxIrlMap.qml
  map/MapIcon.qml
)
foreach(qml_file ${_zelvora_map_qml})
  get_filename_component(qml_name ${qml_file} NAME)
  set_source_files_properties(${qml_file} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
endforeach()
list(APPEND ZELVORA_QML_FILES ${_zelvora_map_qml})
set(ZELVORA_MAP_SOURCES
  map/groupinspectorirlproposalpicker.cpp map/groupinspectorirlproposalpicker.h
  map/irlmap.cpp map/irlmap.h
  map/irlmapstate.cpp map/irlmapstate.h
  map/maptileloader.cpp map/maptileloader.h
  map/tiledmap.cpp map/tiledmap.h
  map/tilemath.cpp map/tilemath.h
)
