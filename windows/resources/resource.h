#pragma once
// Resource identifiers shared by the deliverables.
#define VN_IDD_PASSWORD 101
