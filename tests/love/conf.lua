-- No audio, joystick or physics: the test needs images and a window only.
function love.conf(t)
  t.identity = "velmora-test"
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.window.width = 640
  t.window.height = 480
  t.window.vsync = 0
end
