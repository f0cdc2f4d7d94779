/*
 * Makes H.264 without compressing: each picture becomes one IDR slice of I_PCM macroblocks that
 * hold the plain sample values. The constructor builds the SPS and PPS once, and encode turns a
 * 4-byte-per-pixel BGR picture into 4:2:0 planes and writes the slice. Both use BitWriter for the
 * fields and nal for the header and escaping. The slice header must match what the parameter sets
 * announce, so a change in one usually needs a change in the other.
 */
#include "pcm_h264.h"

#include <algorithm>

namespace standin {
namespace {

// Collects bits, highest first, into bytes. Bits of an unfinished byte are not in the output, so
// trailing or alignZero must come before take.
class BitWriter {
public:
    void bit(unsigned b) {
        current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1));
        if (++count_ == 8) flushByte();
    }
    void bits(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    // Exp-Golomb code: value + 1 in binary, preceded by one zero for each bit after its first. For
    // 7, v is 8 (1000) and n is 3, giving 0001000.
    void ue(unsigned value) {
        unsigned v = value + 1;
        int n = 0;
        while ((v >> n) > 1) ++n;
        bits(0, n);
        bits(v, n + 1);
    }
    // Maps signed values to 0, 1, -1, 2, -2 and so on: 1 becomes ue(1), -1 becomes ue(2).
    void se(int value) { ue(value > 0 ? 2u * static_cast<unsigned>(value) - 1 : 2u * static_cast<unsigned>(-value)); }
    void alignZero() {
        while (count_ != 0) bit(0);
    }
    void byte(std::uint8_t b) { out_.push_back(b); }  // only when aligned
    void trailing() {
        // The stop bit is written even when already aligned, which then adds a whole byte 0x80.
        bit(1);
        alignZero();
    }
    Bytes take() { return std::move(out_); }

private:
    void flushByte() {
        out_.push_back(current_);
        current_ = 0;
        count_ = 0;
    }
    Bytes out_;
    std::uint8_t current_ = 0;
    int count_ = 0;
};

// The header stays outside the escaping, and no start code or length is put in front.
Bytes nal(std::uint8_t header, const Bytes& rbsp) {
    Bytes out{header};
    Bytes body = escapeNal(rbsp);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

Bytes escapeNal(const Bytes& rbsp) {
    Bytes out;
    out.reserve(rbsp.size() + rbsp.size() / 64);
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        // Two zero bytes followed by 0 to 3 could be taken for a start code, so a 3 goes between:
        // 00 00 01 becomes 00 00 03 01. The zero count restarts after it, so 00 00 00 00 becomes
        // 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

PcmH264::PcmH264(int width, int height)
    : width_(width), height_(height), mbWidth_((width + 15) / 16), mbHeight_((height + 15) / 16) {
    BitWriter s;
    s.bits(66, 8);  // baseline
    s.bits(0, 8);   // constraint flags
    s.bits(52, 8);  // level 5.2: I_PCM pictures are large
    s.ue(0);        // seq_parameter_set_id
    s.ue(0);        // log2_max_frame_num_minus4
    s.ue(2);        // pic_order_cnt_type: output order is decoding order
    s.ue(1);        // max_num_ref_frames
    s.bit(0);       // gaps_in_frame_num_value_allowed_flag
    s.ue(static_cast<unsigned>(mbWidth_ - 1));
    s.ue(static_cast<unsigned>(mbHeight_ - 1));
    s.bit(1);  // frame_mbs_only_flag
    s.bit(1);  // direct_8x8_inference_flag
    // Pictures are coded in whole 16 x 16 blocks, and the crop hides the padding. It counts in
    // steps of two pixels because chroma has half the size: height 1080 is coded as 1088, giving
    // (1088 - 1080) / 2 = 4.
    const int cropRight = (mbWidth_ * 16 - width_) / 2, cropBottom = (mbHeight_ * 16 - height_) / 2;
    const bool crop = cropRight > 0 || cropBottom > 0;
    s.bit(crop ? 1 : 0);
    if (crop) {
        s.ue(0);
        s.ue(static_cast<unsigned>(cropRight));
        s.ue(0);
        s.ue(static_cast<unsigned>(cropBottom));
    }
    s.bit(1);        // vui_parameters_present_flag
    s.bit(0);        // aspect_ratio_info_present_flag
    s.bit(0);        // overscan_info_present_flag
    s.bit(1);        // video_signal_type_present_flag
    s.bits(5, 3);    // video_format: unspecified
    s.bit(0);        // limited range
    s.bit(1);        // colour_description_present_flag
    s.bits(6, 8);    // primaries: SMPTE 170M
    s.bits(6, 8);    // transfer
    s.bits(6, 8);    // matrix: BT.601
    s.bit(0);        // chroma_loc_info_present_flag
    s.bit(0);        // timing_info_present_flag
    s.bit(0);        // nal_hrd_parameters_present_flag
    s.bit(0);        // vcl_hrd_parameters_present_flag
    s.bit(0);        // pic_struct_present_flag
    s.bit(0);        // bitstream_restriction_flag
    s.trailing();
    sps_ = nal(0x67, s.take());

    BitWriter p;
    p.ue(0);     // pic_parameter_set_id
    p.ue(0);     // seq_parameter_set_id
    p.bit(0);    // CAVLC
    p.bit(0);    // bottom_field_pic_order_in_frame_present_flag
    p.ue(0);     // num_slice_groups_minus1
    p.ue(0);     // num_ref_idx_l0_default_active_minus1
    p.ue(0);     // num_ref_idx_l1_default_active_minus1
    p.bit(0);    // weighted_pred_flag
    p.bits(0, 2);  // weighted_bipred_idc
    p.se(0);     // pic_init_qp_minus26
    p.se(0);     // pic_init_qs_minus26
    p.se(0);     // chroma_qp_index_offset
    // Makes room in the slice header for disable_deblocking_filter_idc, which encode writes. With
    // 0 here a decoder would read that field as macroblock data.
    p.bit(1);    // deblocking_filter_control_present_flag
    p.bit(0);    // constrained_intra_pred_flag
    p.bit(0);    // redundant_pic_cnt_present_flag
    p.trailing();
    pps_ = nal(0x68, p.take());
}

// rowStep is the distance in bytes from one row to the next one down. It is signed, so a bottom-up
// image can be passed with its last stored row as topRow and a negative step.
Bytes PcmH264::encode(const std::uint8_t* topRow, std::ptrdiff_t rowStep) {
    const int codedW = mbWidth_ * 16, codedH = mbHeight_ * 16;
    // Planes of the coded size, edges repeated into the padding.
    std::vector<std::uint8_t> y(static_cast<std::size_t>(codedW) * codedH);
    std::vector<std::uint8_t> u(static_cast<std::size_t>(codedW / 2) * (codedH / 2));
    std::vector<std::uint8_t> v(u.size());
    auto pixel = [&](int px, int py) {
        // Clamping repeats the last column and row: at height 1080, rows 1080 to 1087 read row
        // 1079.
        px = std::min(px, width_ - 1);
        py = std::min(py, height_ - 1);
        return topRow + py * rowStep + px * 4;
    };
    for (int py = 0; py < codedH; ++py)
        for (int px = 0; px < codedW; ++px) {
            const std::uint8_t* p = pixel(px, py);
            const int b = p[0], g = p[1], r = p[2];
            // Fixed-point BT.601 in limited range, as the SPS declares. White gives (220 * 255 +
            // 128) >> 8 = 219, plus 16 is 235; black gives 16.
            y[static_cast<std::size_t>(py) * codedW + px] = clampByte(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    for (int cy = 0; cy < codedH / 2; ++cy)
        for (int cx = 0; cx < codedW / 2; ++cx) {
            int b = 0, g = 0, r = 0;
            for (int k = 0; k < 4; ++k) {
                // The bits of k walk through the 2 x 2 pixels that share one chroma sample: bit 0
                // is the column, bit 1 the row.
                const std::uint8_t* p = pixel(cx * 2 + (k & 1), cy * 2 + (k >> 1));
                b += p[0];
                g += p[1];
                r += p[2];
            }
            b = (b + 2) / 4;
            g = (g + 2) / 4;
            r = (r + 2) / 4;
            const std::size_t i = static_cast<std::size_t>(cy) * (codedW / 2) + cx;
            u[i] = clampByte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            v[i] = clampByte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }

    BitWriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(7);  // slice_type: I, all slices of the picture
    w.ue(0);  // pic_parameter_set_id
    // Four bits because the SPS sets log2_max_frame_num_minus4 to 0. The value is 0 in an IDR
    // picture.
    w.bits(0, 4);  // frame_num
    w.ue(idrId_);
    idrId_ ^= 1;   // neighbouring IDR pictures differ in idr_pic_id
    w.bit(0);      // no_output_of_prior_pics_flag
    w.bit(0);      // long_term_reference_flag
    w.se(0);       // slice_qp_delta
    w.ue(1);       // disable_deblocking_filter_idc
    for (int my = 0; my < mbHeight_; ++my)
        for (int mx = 0; mx < mbWidth_; ++mx) {
            w.ue(25);  // mb_type I_PCM
            // PCM samples must start on a byte boundary, and byte() relies on it. From the second
            // macroblock on, the type takes 9 bits and the padding 7, so a macroblock costs 2 +
            // 384 bytes.
            w.alignZero();
            for (int row = 0; row < 16; ++row)
                for (int col = 0; col < 16; ++col)
                    w.byte(y[static_cast<std::size_t>(my * 16 + row) * codedW + mx * 16 + col]);
            // All 64 U samples come before the 64 V samples, as 4:2:0 PCM data requires.
            for (const auto* plane : {&u, &v})
                for (int row = 0; row < 8; ++row)
                    for (int col = 0; col < 8; ++col)
                        w.byte((*plane)[static_cast<std::size_t>(my * 8 + row) * (codedW / 2) + mx * 8 + col]);
        }
    w.trailing();
    return nal(0x65, w.take());
}

} // namespace standin
