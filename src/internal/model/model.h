#pragma once
// The persisted records, one table each.
#include "internal/model/audit_log.h"
#include "internal/model/basic.h"
#include "internal/model/course.h"
#include "internal/model/device.h"
#include "internal/model/media.h"
#include "internal/model/record.h"
#include "internal/model/upload.h"
#include "internal/model/watermark.h"
