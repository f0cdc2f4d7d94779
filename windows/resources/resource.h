#pragma once
// Resource identifiers shared by the deliverables.
#define VN_IDD_PASSWORD 101
#define VN_IDC_PROMPT 1001
#define VN_IDC_PASSWORD 1002
