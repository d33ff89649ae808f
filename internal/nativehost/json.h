// JSON for the host, in three parts: the value tree (json_value.h), the
// strict reader StrictJSON (json_reader.h) and the response writer
// SerializeJSON (json_writer.h). Each header states its own choices.
#pragma once

#include "internal/nativehost/json_reader.h"
#include "internal/nativehost/json_value.h"
#include "internal/nativehost/json_writer.h"
