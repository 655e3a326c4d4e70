# Sourced by AppRun. The directory carries the X11 platform plug-in only, so a
# Wayland session runs the program through XWayland; any other platform the
# user names (offscreen, for instance) is left alone.
case "${QT_QPA_PLATFORM:-}" in
    "" | wayland*) export QT_QPA_PLATFORM=xcb ;;
esac
