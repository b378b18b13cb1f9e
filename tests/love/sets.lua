-- The parameter sets of the LOVE leg (arguments 4..16 of Sketch) and the
-- renderer options that say the same (scripts/ci-love.sh).
return {
  { args = { 12, 30, 70, 20, 1, 0xFFFFFF, 0, 50, 50, 20, 10, 1, false },
    cli = "--dot-size 12 --jitter 30 --spacing 70 --color-jitter 20 --blend over-color --background 0xffffff --no-shading --ambient 50 --diffuse 50 --specular 20 --shininess 10 --seed 1 --point-sampling" },
  { args = { 12, 30, 70, 20, 3, 0xFFFFFF, 1, 50, 50, 20, 10, 1, true },
    cli = "--dot-size 12 --jitter 30 --spacing 70 --color-jitter 20 --blend over-source --background 0xffffff --shading --ambient 50 --diffuse 50 --specular 20 --shininess 10 --seed 1 --center-sampling" },
  { args = { 40, 50, 60, 10, 0, 0, 1, 40, 60, 30, 20, 5, false },
    cli = "--dot-size 40 --jitter 50 --spacing 60 --color-jitter 10 --blend transparent --background 0 --shading --ambient 40 --diffuse 60 --specular 30 --shininess 20 --seed 5 --point-sampling" },
}
