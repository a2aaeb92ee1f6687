# Unity batches that never span folders. A program pulls a batch's object in
# whole, so a batch that mixed the last sources of a low folder with the first
# of a high one would drag the high folder's code, and its libraries, into
# every program that uses the low one (the helper would link the relay's
# WebSockets through a batch it needs for one function). Batching by folder
# also keeps a source added to one folder from moving every later source into
# another batch, and out of the shared compiler cache.

# Sets `batch` to the batch of `source` among the sources of its folder seen so
# far, counted in the caller's `count_<folder>` variables (a macro, so that
# the count lives in the caller's loop).
macro(tw_next_folder_batch source)
  get_filename_component(tw_batch_folder ${source} DIRECTORY)
  file(RELATIVE_PATH tw_batch_folder ${CMAKE_SOURCE_DIR} ${tw_batch_folder})
  string(MAKE_C_IDENTIFIER "${tw_batch_folder}" tw_batch_id)
  if(NOT DEFINED count_${tw_batch_id})
    set(count_${tw_batch_id} 0)
  endif()
  math(EXPR tw_batch_index "${count_${tw_batch_id}} / ${TW_UNITY_BATCH_SIZE}")
  math(EXPR count_${tw_batch_id} "${count_${tw_batch_id}} + 1")
  set(batch ${tw_batch_id}_${tw_batch_index})
endmacro()

function(tw_folder_batches target)
  if(NOT TW_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    tw_next_folder_batch(${source})
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()
