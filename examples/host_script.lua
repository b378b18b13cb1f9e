-- A script as a host runs it: the host has put its image in
-- the globals `image` (a light userdata: the address of width * height
-- BGRA pixels), `width` and `height`. Velmora repaints it in place; the
-- host shows or saves it afterwards.
local Velmora = require "Velmora"

assert(type(image) == "userdata", "the host gives no image")

-- The sixteen arguments, named. See "The call" in README.md.
local pixels         = image
local dotSize        = 14        -- dot diameter in pixels (at least 3)
local jitter         = 35        -- displacement from the grid, percent of the pitch
local spacing        = 80        -- pitch, percent of dotSize (50..100)
local colorJitter    = 12        -- random colour offset per dot, in levels
local blendMode      = 1         -- 1 over backColor, 3 over the source, else transparency
local backColor      = 0xF4EFE1  -- the paper between the dots, 0xRRGGBB
local shading        = 1         -- 1: dots shaded as beads
local ambient        = 60        -- percent
local diffuse        = 45        -- percent
local specular       = 35        -- percent
local shininess      = 12        -- highlight exponent
local seed           = 2024      -- same seed, same picture
local centerSampling = false     -- colour from each dot's own position

-- A completed call returns one value (its last argument, here false); a
-- call that could not run returns none and leaves the image as it was. So
-- count the results rather than testing the value.
local function ran(...) return select("#", ...) == 1 end

if not ran(Velmora.Sketch(pixels, width, height,
    dotSize, jitter, spacing, colorJitter, blendMode, backColor,
    shading, ambient, diffuse, specular, shininess, seed, centerSampling)) then
  error("Velmora.Sketch did not run: out of memory or unusable image")
end
