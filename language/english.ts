<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Form</name>
    <message>
        <source>Lumora (OBS driver included)</source>
        <translation>Lumora (OBS driver included)</translation>
    </message>
    <message>
        <source>虚拟摄像头</source>
        <translation>Virtual Camera</translation>
    </message>
    <message>
        <source>Chinese(中文简体)</source>
        <translation>Chinese(中文简体)</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>基础</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>倒计时：</source>
        <translation>Countdown:</translation>
    </message>
    <message>
        <source>小时</source>
        <translation>h</translation>
    </message>
    <message>
        <source>分</source>
        <translation>min</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Grow</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Shrink</translation>
    </message>
    <message>
        <source>自动缩放倒计时和提醒文字</source>
        <translation>Size the countdown and the reminder text automatically</translation>
    </message>
    <message>
        <source>自动缩放</source>
        <translation>Auto size</translation>
    </message>
    <message>
        <source>计时结束显示：</source>
        <translation>When time is up, show:</translation>
    </message>
    <message>
        <source>时钟</source>
        <translation>Clock</translation>
    </message>
    <message>
        <source>文本   ---&gt;</source>
        <translation>Text   ---&gt;</translation>
    </message>
    <message>
        <source>时间到</source>
        <translation>Time&apos;s up</translation>
    </message>
    <message>
        <source>根据流程图将重点环节用文字投到计时器上，提醒演讲者把控流程</source>
        <translation>Put the key steps of the agenda on the timer as text, to remind the speaker to keep to the plan</translation>
    </message>
    <message>
        <source>提醒文字：</source>
        <translation>Reminder:</translation>
    </message>
    <message>
        <source>立刻在虚拟摄像头中显示文字</source>
        <translation>Show the text in the virtual camera now</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>将视频采集整合到虚拟摄像头</source>
        <translation>Merge the video capture into the virtual camera</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Choose picture</translation>
    </message>
    <message>
        <source>重新开始计时</source>
        <translation>Start the countdown again</translation>
    </message>
    <message>
        <source>开始计时</source>
        <translation>Start countdown</translation>
    </message>
    <message>
        <source>停止计时</source>
        <translation>Stop countdown</translation>
    </message>
    <message>
        <source>关闭虚拟摄像头</source>
        <translation>Close virtual camera</translation>
    </message>
    <message>
        <source>高级</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>修改分辨率</source>
        <translation>Change resolution</translation>
    </message>
    <message>
        <source>960x540</source>
        <translation>960x540</translation>
    </message>
    <message>
        <source>1280x720</source>
        <translation>1280x720</translation>
    </message>
    <message>
        <source>1920x1080</source>
        <translation>1920x1080</translation>
    </message>
    <message>
        <source>2560x1440</source>
        <translation>2560x1440</translation>
    </message>
    <message>
        <source>540x960</source>
        <translation>540x960</translation>
    </message>
    <message>
        <source>720x1280</source>
        <translation>720x1280</translation>
    </message>
    <message>
        <source>1080x1920</source>
        <translation>1080x1920</translation>
    </message>
    <message>
        <source>1440x2560</source>
        <translation>1440x2560</translation>
    </message>
    <message>
        <source>文字描边</source>
        <translation>Text outline</translation>
    </message>
    <message>
        <source>边宽</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>颜色</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>选择起始色</source>
        <translation>Choose start color</translation>
    </message>
    <message>
        <source>选择终止色</source>
        <translation>Choose end color</translation>
    </message>
    <message>
        <source>选择字体</source>
        <translation>Choose font</translation>
    </message>
    <message>
        <source>视频采集</source>
        <translation>Video Capture</translation>
    </message>
    <message>
        <source>扫描设备</source>
        <translation>Scan devices</translation>
    </message>
    <message>
        <source>分辨率</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>去背景</source>
        <translation>Remove background</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>载入配置</source>
        <translation>Load settings</translation>
    </message>
    <message>
        <source>清除配置</source>
        <translation>Clear settings</translation>
    </message>
    <message>
        <source>检查升级</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>安装OBS虚拟摄像头驱动</source>
        <translation>Install OBS virtual camera driver</translation>
    </message>
    <message>
        <source>卸载OBS虚拟摄像头驱动</source>
        <translation>Uninstall OBS virtual camera driver</translation>
    </message>
</context>
</TS>
