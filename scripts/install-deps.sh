#!/usr/bin/env bash
# Installs the Debian bookworm packages that building, running and testing Lumora need,
# skipping those already present. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git linux-libc-dev
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools
    qt6-l10n-tools qt6-qpa-plugins libgl-dev
    libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
    libopencv-dnn-dev
    # OpenCVConfig.cmake, which find_package(OpenCV) reads, comes only with the umbrella package.
    libopencv-dev
    # Qt Multimedia lists video inputs through GStreamer, whose v4l2 device provider is here.
    gstreamer1.0-plugins-good
    libonnx-dev libprotobuf-dev protobuf-compiler
    libfreetype-dev fonts-wqy-microhei
    # RGB to I420 for the virtual camera.
    libyuv-dev
    libbenchmark-dev clang-format
    # The update check: Qt loads its TLS back-end (libqopensslbackend, in libqt6network6) and
    # OpenSSL at run time, and verifies the server against the system's certificate authorities.
    libqt6network6 libssl3 ca-certificates
    # The update check's tests make their certificates with openssl at test time.
    openssl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
