# Tests beyond the GoogleTest programs: the demo run for real under a
# pseudo-terminal (tests/scripts/demo_pty_test.py, one CTest entry per case
# so that CTest can run them side by side; label `demo`). Included from
# tests/CMakeLists.txt: the tests run in the tests' build folder.
if(Python3_Interpreter_FOUND AND NOT WIN32)
  set(XM_DEMO_PTY_CASES
    first_screen_then_esc_during_pause
    enter_cr_ends
    enter_lf_ends
    arrow_key_does_not_end
    key_before_start_ends_before_pause
    device_failure_prints_one_line
    platform_device_failure_is_quiet
    stdin_not_a_terminal
    signals_restore_the_terminal
    plays_a_module_and_exits_on_esc)
  foreach(case ${XM_DEMO_PTY_CASES})
    add_test(NAME demo_pty.${case}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/demo_pty_test.py
              --binary $<TARGET_FILE:compo-filler> --build-dir ${CMAKE_BINARY_DIR}
              --modules-dir ${CMAKE_SOURCE_DIR}/../shared/xm DemoPty.test_${case})
    set_tests_properties(demo_pty.${case} PROPERTIES LABELS demo TIMEOUT 60
      SKIP_REGULAR_EXPRESSION "skipped '")
  endforeach()
endif()

# scripts/run-demo.sh on this build folder, without an audio device: builds
# only the demo's targets, leaves the cache alone, explains the failure.
if(NOT WIN32 AND TARGET compo-filler)
  add_test(NAME scripts.run_demo_keeps_the_build_and_explains_a_missing_device
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_demo_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(scripts.run_demo_keeps_the_build_and_explains_a_missing_device PROPERTIES
    LABELS demo TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# xmplay's keys and tracker view under a pseudo-terminal, on the virtual
# device with real modules (skipped with a message where they are absent);
# one CTest entry per case (label `xmplay`).
if(Python3_Interpreter_FOUND AND NOT WIN32 AND TARGET xmplay)
  set(XM_XMPLAY_PTY_CASES
    view_shows_the_heard_row_at_80_and_200_columns
    view_fits_20_columns
    view_redraws_after_a_resize
    view_shows_levels_and_mute_keys_mark_the_channels
    pause_stops_the_clock_and_resumes_where_it_stood
    seek_keys_move_by_time_and_by_order
    reading_key_switches_and_goes_on_where_it_stood
    interpolation_key_cycles_the_modes_and_goes_on_where_it_stood
    next_and_previous_file
    help_key_lists_the_keys
    info_json_parses_and_carries_the_names)
  foreach(case ${XM_XMPLAY_PTY_CASES})
    add_test(NAME xmplay_pty.${case}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/xmplay_pty_test.py
              --binary $<TARGET_FILE:xmplay> --modules-dir ${CMAKE_SOURCE_DIR}/../shared/xm XmplayPty.test_${case})
    set_tests_properties(xmplay_pty.${case} PROPERTIES LABELS xmplay TIMEOUT 60
      SKIP_REGULAR_EXPRESSION "skipped '")
  endforeach()
endif()

# The layer rules of player/ on the sources (scripts/check_layers.py): no
# include of a higher layer, no internal call of a public function; and the
# script itself on small trees of its own. The sources are the same whatever
# the target, so the native build checks them.
if(Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME Layers.IncludesAndPublicCalls
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_layers.py --player ${PROJECT_SOURCE_DIR}/player)
  add_test(NAME Layers.CheckScriptOnSmallTrees
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_layers_test.py
            --script ${PROJECT_SOURCE_DIR}/scripts/check_layers.py)
  set_tests_properties(Layers.IncludesAndPublicCalls Layers.CheckScriptOnSmallTrees PROPERTIES LABELS unit TIMEOUT 60)
endif()
