/*
 * Turns the drive's error numbers into its texts and holds the one shared error for a rejected
 * authorisation code. The table is built at compile time and searched by bisection, so its order
 * matters and is checked by the build. BasicResponse::Check draws on both: the text words a
 * non-zero errno, and the shared error stands for the invalid_grant pair.
 */
#include "tools/netdisk/errors.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tools::netdisk {

namespace {

using Entry = std::pair<long long, std::string_view>;

// Sorted by number for the lookup.
constexpr std::array kErrnoTable = std::to_array<Entry>({
    {-101, "输出数据错误"},
    {-9, "文件或目录不存在"},
    {-8, "文件或目录已存在"},
    {-7, "文件或目录名错误或无权访问"},
    {-6, "身份验证失败"},
    {-3, "文件不存在"},
    {-1, "权益已过期"},
    {1, "服务异常"},
    {2, "参数错误"},
    {6, "不允许接入用户数据"},
    {10, "转存文件已经存在"},
    {11, "转存失败，用户不存在"},
    {12, "批量转存出错"},
    {14, "转存文件数量超限"},
    {111, "有其他异步任务正在执行"},
    {133, "正在播放广告"},
    {255, "数据转换失败"},
    {2131, "该分享不存在"},
    {13998, "没有申请分享权限\t申请开通分享权限"},
    {31023, "参数错误"},
    {31024, "没有访问权限"},
    {31034, "命中接口频控"},
    {31045, "access_token 验证未通过"},
    {31061, "文件已存在"},
    {31062, "文件名无效"},
    {31064, "上传路径错误"},
    {31066, "文件名不存在"},
    {31190, "文件不存在"},
    {31299, "第一个分片的大小小于 4MB"},
    {31301, "非音视频文件"},
    {31304, "视频格式不支持播放"},
    {31326, "命中防盗链"},
    {31338, "当前视频码率太高，暂不支持流畅播放"},
    {31339, "非法媒体文件"},
    {31341, "视频正在转码"},
    {31346, "视频转码失败"},
    {31347, "当前视频太长，暂不支持在线播放"},
    {31355, "参数异常"},
    {31360, "链接已过期"},
    {31362, "签名错误"},
    {31363, "分片缺失"},
    {31364, "超出分片大小限制"},
    {31365, "文件总大小超限"},
    {31649, "字幕不存在"},
    {42202, "文件个数超过相册容量上限"},
    {42203, "相册不存在"},
    {42210, "部分文件添加失败"},
    {42211, "获取图片分辨率失败"},
    {42212, "共享目录文件上传者信息查询失败"},
    {42213, "共享目录鉴权失败"},
    {42214, "获取文件详情失败"},
    {42905, "查询用户名失败"},
    {50002, "播单 id 不存在"},
});

// A row added out of order stops the build here; without this, the search below could miss numbers
// the table holds.
static_assert(std::ranges::is_sorted(kErrnoTable, {}, &Entry::first));

}  // namespace

// Built on the first call and kept from then on, so the returned reference stays valid for
// callers.
const framework::errors::Error& ErrInvalidCode() {
  static const framework::errors::Error err{std::string(kInvalidCodeText), std::string(kInvalidCodeIdentity)};
  return err;
}

std::optional<std::string_view> ErrnoText(long long errno_value) {
  // Finds the first row not below the number, which on a miss is a neighbour: 3 lands on row 6,
  // and 60000 runs past the end.
  auto it = std::ranges::lower_bound(kErrnoTable, errno_value, {}, &Entry::first);
  if (it == kErrnoTable.end() || it->first != errno_value) return std::nullopt;
  return it->second;
}

std::size_t ErrnoTableSize() { return kErrnoTable.size(); }

}  // namespace tools::netdisk
