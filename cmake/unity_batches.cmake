# Unity batches that never span folders. A program pulls a batch's object in
# whole, so a batch that mixed the last sources of a low folder with the first
# of a high one would drag the high folder's code, and its libraries, into
# every program that uses the low one (the helper would link the relay's
# WebSockets through a batch it needs for one function). Batching by folder
# also keeps a source added to one folder from moving every later source into
# another batch, and out of the shared compiler cache.
function(tw_folder_batches target)
  if(NOT TW_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT DEFINED count_${id})
      set(count_${id} 0)
    endif()
    math(EXPR batch "${count_${id}} / ${TW_UNITY_BATCH_SIZE}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${id}_${batch}")
    math(EXPR count_${id} "${count_${id}} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()
