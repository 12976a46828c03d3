// The module the reader loads. Its entry points, globals and the Qt plug-in
// object all come from the plug-in's libraries, linked in whole.
