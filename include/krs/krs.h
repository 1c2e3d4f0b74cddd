#pragma once

// Everything a host or plug-in module compiles against.
#include <krs/base.h>
#include <krs/classinfo.h>
#include <krs/effect.h>
#include <krs/enum.h>
#include <krs/file.h>
#include <krs/functions.h>
#include <krs/genre.h>
#include <krs/id3.h>
#include <krs/id3reader.h>
#include <krs/id8.h>
#include <krs/listinfo.h>
#include <krs/manager.h>
#include <krs/media.h>
#include <krs/noise.h>
#include <krs/picture.h>
#include <krs/plugin.h>
#include <krs/profile.h>
#include <krs/result.h>
#include <krs/settings.h>
#include <krs/sourceinfo.h>
#include <krs/stream.h>
#include <krs/system.h>
#include <krs/worker.h>
