# The longest of FOLDERS (a list of folders below the source root) that PATH is or lies in, in
# OUT; "" for none. journal/postgresql wins over journal.
function(longest_folder_of path folders out)
  set(best "")
  set(bestLength 0)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    if((path STREQUAL folder OR path MATCHES "^${folder}/") AND length GREATER bestLength)
      set(best "${folder}")
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
